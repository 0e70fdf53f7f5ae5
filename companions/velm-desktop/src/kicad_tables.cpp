/*
 * Edits KiCad library tables by scanning the S-expression text with a position cursor rather than
 * building a tree, so offsets into the original string can be used to splice it. upsert_library
 * checks the root's head, then walks its children: bare atoms are skipped, each list is skipped
 * whole, and lib_name reads that list's name. Spans of matching entries are recorded, and the
 * output is assembled from the untouched text between them. kicad_quote makes the escaped literals
 * written into the new entry.
 */
#include "kicad_tables.hpp"

#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace velm {

using kestrel::util::Error;
using kestrel::util::Result;

namespace {

// Holds a reference, so `s` must outlive the scanner; callers may move `pos` back to rescan.
struct Scanner {
    const std::string& s;
    size_t pos = 0;

    void skip_space() {
        while (pos < s.size()) {
            // Cast to unsigned char so that bytes above 127 are valid arguments to isspace.
            if (!std::isspace(static_cast<unsigned char>(s[pos]))) {
                return;
            }
            ++pos;
        }
    }

    // One atom (quoted or bare), unquoted; nullopt at a parenthesis or the end.
    std::optional<std::string> atom() {
        skip_space();
        if (pos >= s.size() || s[pos] == '(' || s[pos] == ')') {
            return std::nullopt;
        }
        std::string out;
        // Inside quotes a backslash takes the next character literally, so "a\"b" yields a"b. An
        // unterminated string yields nullopt with pos at the end.
        if (s[pos] == '"') {
            ++pos;
            while (pos < s.size() && s[pos] != '"') {
                if (s[pos] == '\\' && pos + 1 < s.size()) {
                    ++pos;
                }
                out += s[pos++];
            }
            if (pos >= s.size()) {
                return std::nullopt;
            }
            ++pos;
            return out;
        }
        // A bare atom ends at whitespace or a parenthesis, so "sym_lib_table(" yields
        // sym_lib_table.
        while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos])) && s[pos] != '(' && s[pos] != ')') {
            out += s[pos++];
        }
        return out;
    }

    // Skips one list starting at '(' ; false when it never closes.
    bool skip_list() {
        // Must start at '('. Strings are skipped through atom so that parentheses inside them do
        // not count. For (lib (name "a)b")) the depth goes 1, 2, back to 1 and then 0, leaving pos
        // just after the final ')'.
        int depth = 0;
        while (pos < s.size()) {
            char c = s[pos];
            if (c == '"') {
                if (!atom()) {
                    return false;
                }
                continue;
            }
            ++pos;
            if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                return true;
            }
        }
        return false;
    }
};

// The value of `(name …)` inside one `(lib …)` list spanning [begin, end).
std::optional<std::string> lib_name(const std::string& text, size_t begin, size_t end) {
    // Works on a copy of the span; the scanner starts at 1 to step past the opening parenthesis.
    std::string inner = text.substr(begin, end - begin);
    Scanner sc{inner, 1};
    std::optional<std::string> head = sc.atom();
    if (!head || *head != "lib") {
        return std::nullopt;
    }
    for (;;) {
        sc.skip_space();
        // After the head only nested lists are searched; a bare atom or the closing parenthesis
        // ends the search with no name.
        if (sc.pos >= inner.size() || inner[sc.pos] != '(') {
            return std::nullopt;
        }
        size_t start = sc.pos;
        ++sc.pos;
        std::optional<std::string> key = sc.atom();
        if (key && *key == "name") {
            // (name) with no value yields nullopt, because atom stops at the ')'.
            return sc.atom();
        }
        // Rewound to the '(' so that skip_list counts this child's depth from zero.
        sc.pos = start;
        if (!sc.skip_list()) {
            return std::nullopt;
        }
    }
}

}  // namespace

// For example, a"b\c becomes "a\"b\\c".
std::string kicad_quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

Result<std::string> upsert_library(const std::string& text, const std::string& root, const std::string& name,
                                   const std::string& uri) {
    Scanner sc{text};
    sc.skip_space();
    if (sc.pos >= text.size() || text[sc.pos] != '(') {
        return Error("not a " + root + " file");
    }
    ++sc.pos;
    // A table whose head differs from `root` is rejected, e.g. an fp_lib_table passed with root
    // sym_lib_table.
    std::optional<std::string> head = sc.atom();
    if (!head || *head != root) {
        return Error("not a " + root + " file");
    }
    // Spans [begin, end) of entries with this name, each widened to its whole line.
    std::vector<std::pair<size_t, size_t>> same;
    size_t close = std::string::npos;
    for (;;) {
        sc.skip_space();
        if (sc.pos >= text.size()) {
            return Error(root + " never closes");
        }
        if (text[sc.pos] == ')') {
            close = sc.pos;
            break;
        }
        // Atoms directly inside the root are passed over untouched.
        if (text[sc.pos] != '(') {
            if (!sc.atom()) {
                return Error(root + " has a broken string");
            }
            continue;
        }
        size_t begin = sc.pos;
        if (!sc.skip_list()) {
            return Error(root + " has an unclosed list");
        }
        // Lists that are not lib entries give nullopt and are kept as they are.
        std::optional<std::string> entry = lib_name(text, begin, sc.pos);
        if (entry && *entry == name) {
            same.emplace_back(begin, sc.pos);
        }
    }

    const std::string entry = "(lib (name " + kicad_quote(name) + ")(type \"KiCad\")(uri " + kicad_quote(uri) +
                              ")(options \"\")(descr \"Installed by kestrel\"))";
    std::string out;
    if (same.empty()) {
        // Before the root's closing parenthesis, on a line of its own.
        size_t line_start = close;
        while (line_start > 0 && (text[line_start - 1] == ' ' || text[line_start - 1] == '\t')) {
            --line_start;
        }
        out = text.substr(0, line_start);
        if (!out.empty() && out.back() != '\n') {
            out += '\n';
        }
        out += "  " + entry + "\n" + text.substr(line_start);
        return out;
    }
    // Replace the first, drop the others together with their line breaks.
    size_t at = 0;
    for (size_t i = 0; i < same.size(); ++i) {
        auto [begin, end] = same[i];
        if (i == 0) {
            out += text.substr(at, begin - at);
            out += entry;
            at = end;
            continue;
        }
        size_t line_start = begin;
        while (line_start > at && (text[line_start - 1] == ' ' || text[line_start - 1] == '\t')) {
            --line_start;
        }
        size_t line_end = end;
        if (line_start > at && text[line_start - 1] == '\n' && line_end < text.size() && text[line_end] == '\n') {
            ++line_end;
        }
        out += text.substr(at, line_start - at);
        at = line_end;
    }
    // The rest, including the root's closing parenthesis, is copied unchanged.
    out += text.substr(at);
    return out;
}

}  // namespace velm
