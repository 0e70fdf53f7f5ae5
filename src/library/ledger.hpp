#pragma once
// The ledger of sourcing attempts: `fetched_via_chain` in a chip's info.json.
// It only grows; the sourcing ladder reads it to decide where to look next.

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json_file.hpp"

namespace kestrel::library {

struct ChainEntry {
    std::string source;
    std::string outcome;
    std::optional<std::string> note;
    long long at = 0;
};

// The ladder slugs in the order the sources are tried: the one table of that
// order. An append names its source by index into this list.
inline constexpr const char* k_ladder_slugs[] = {"manufacturer", "snapmagic", "mouser", "digikey",
                                                 "arrow",        "cse_ul",    "lcsc"};
inline constexpr size_t k_ladder_size = std::size(k_ladder_slugs);

// The index of `slug` in the ladder (exact, lower-case slugs only), or
// k_ladder_size when it names no rung. Usable in constant expressions, so
// tables that name rungs by slug are checked when they compile.
constexpr size_t ladder_index(std::string_view slug) {
    for (size_t i = 0; i < k_ladder_size; ++i) {
        if (std::string_view(k_ladder_slugs[i]) == slug) {
            return i;
        }
    }
    return k_ladder_size;
}

// The usable entries of a `fetched_via_chain` value, in file order: objects with
// string source/outcome and integer at (note string or null), and older
// "source:note:outcome" strings. Everything else is skipped.
std::vector<ChainEntry> parse_chain(const util::json& chain);

// A chip's ledger. A missing file, invalid JSON or a missing/non-array ledger
// read as empty; a file that cannot be read is an error.
util::Result<std::vector<ChainEntry>> read_chain(const std::string& mpn);

// Appends (slug of `ladder_index`, outcome, note, now) unless an entry with the
// same source and outcome is already there. Returns whether it appended. Holds
// the chip folder's lock for the whole read-modify-write; fails for an unsafe
// MPN, an unreadable record or a write error.
util::Result<bool> append_chain_entry(const std::string& mpn, size_t ladder_index, const std::string& outcome,
                                      const std::optional<std::string>& note = std::nullopt);

// The source of the last readable entry; nothing when empty or unreadable.
std::optional<std::string> last_chain_source(const std::string& mpn);

// An entry as written to the file: keys at, note (null when absent), outcome, source.
util::json chain_entry_json(const ChainEntry& entry);

}  // namespace kestrel::library
