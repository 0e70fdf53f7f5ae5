#pragma once
// The KiCad S-expression reader: the token layer shared by the symbol-library
// and footprint readers.
//
// A document is one top-level list. Atoms are either bare tokens (keywords and
// numbers) or double-quoted strings with backslash escapes. Every node keeps the
// line it started on so errors can point at the input. Hostile input is bounded:
// the reader refuses input larger than `Limits::max_bytes`, lists nested deeper
// than `Limits::max_depth` and documents with more than `Limits::max_nodes`
// nodes, and never recurses on the input's nesting.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace kestrel::kicad {

struct Limits {
    size_t max_bytes = 32u * 1024u * 1024u;  // the largest shipped library is under 10 MB
    size_t max_depth = 100;                  // real files nest about 10 deep
    size_t max_nodes = 3'000'000;            // bounds memory (the largest shipped library has 1.7 million)
};

struct Node {
    enum class Kind { List, Atom, String };

    Kind kind = Kind::Atom;
    std::string text;            // the atom's token or the string's decoded value; empty for a list
    std::vector<Node> children;  // a list's items, in order
    int line = 1;                // 1-based line of the token or the opening parenthesis

    bool is_list() const { return kind == Kind::List; }
    bool is_atom() const { return kind != Kind::List; }  // a bare token or a quoted string

    // A list's head keyword (its first child when that is an atom), else "".
    std::string_view head() const;
    // True when this is a list whose head is `name`.
    bool is(std::string_view name) const;

    // The first child list whose head is `name`, or nullptr.
    const Node* find(std::string_view name) const;
    // Every child list whose head is `name`, in order.
    std::vector<const Node*> find_all(std::string_view name) const;

    // The text of the atom at child position `index`, or nullopt when it is
    // missing or a list.
    std::optional<std::string> text_at(size_t index) const;
    // The atom at child position `index` read as a finite number, or nullopt.
    std::optional<double> number_at(size_t index) const;
    // True when some child atom (not a list) after the head is exactly `flag`.
    bool has_flag(std::string_view flag) const;
    // The yes/no state of a flag written either as a bare atom (`hide`) or as a
    // list (`(hide yes)` / `(hide no)`); false when absent.
    bool flag_or_yes(std::string_view flag) const;
};

// Parses `text` into its top-level list. Errors read "line N: <reason>".
util::Result<Node> parse_sexpr(std::string_view text, const Limits& limits = {});

// A finite number from a bare token, or nullopt ("nan", "inf", "1e999" and
// anything with trailing characters are not numbers).
std::optional<double> parse_number(std::string_view token);

}  // namespace kestrel::kicad
