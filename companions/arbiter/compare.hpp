#pragma once
// Comparing a symbol's pins with a footprint's pads, with another copy of the
// same file, and with the pin table read from the datasheet.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kicad/footprint.hpp"
#include "kicad/symbol_lib.hpp"

namespace kestrel::arbiter {

using NumberSet = std::set<std::string>;

// A symbol's pins by number: every unit, the normal body style only (the
// alternate De Morgan style repeats the same pins).
struct SymbolView {
    std::map<std::string, std::string> names;  // number → name of its first pin
    NumberSet repeated;                        // numbers carried by more than one pin
    NumberSet stacked_hidden;                  // hidden pins stacked on another pin
    size_t pin_count = 0;                      // pins counted, repeats included
    bool stub_names = false;                   // every name empty, "~" or equal to its number
    NumberSet numbers() const;
};

// A footprint's pads by number.
struct FootprintView {
    std::map<std::string, std::vector<const kicad::Pad*>> by_number;  // numbered pads only
    NumberSet exposed;                    // exposed or thermal pad numbers (by label or size)
    NumberSet repeated;                   // numbers shared by several pads, exposed ones included
    std::vector<std::string> unnumbered;  // copper pads without a number, described by type and place
    NumberSet numbers() const;
};

SymbolView view_symbol(const kicad::Symbol& symbol);
FootprintView view_footprint(const kicad::Footprint& footprint);

// A pin name reduced for comparison: upper case, overbar markup (`~{...}`, a
// leading `~`, `/` or `!`), white space removed, Unicode dashes as '-'.
std::string normalise_pin_name(std::string_view name);

// Numbers in `a` but not in `b`.
NumberSet minus(const NumberSet& a, const NumberSet& b);
std::string join_numbers(const NumberSet& numbers);  // "1, 5, 8" in natural order, "none" when empty

// Natural order of pin numbers: 2 before 10, A2 before A10, letters before digits.
bool natural_less(const std::string& a, const std::string& b);

// The symbol's pins against the datasheet's pin table.
struct DatasheetDiff {
    NumberSet only_in_datasheet;
    NumberSet only_in_symbol;
    NumberSet swapped;                                                 // pins whose names are exchanged with each other
    NumberSet renamed;                                                 // other pins whose names differ
    std::map<std::string, std::pair<std::string, std::string>> names;  // number → (symbol, datasheet)
};

struct TablePin {
    std::string number;
    std::string name;
};

// `ignore` holds symbol numbers a table may leave out (an exposed pad's pin).
// Names are not compared when `compare_names` is false (stub names).
DatasheetDiff compare_with_datasheet(const SymbolView& symbol, const std::vector<TablePin>& table,
                                     const NumberSet& ignore, bool compare_names);

// Numbers whose pads sit elsewhere in `copy` than in `main`, once both are
// centred on their pads; numbers missing from either side are left to the
// number comparison.
NumberSet moved_pads(const FootprintView& main, const FootprintView& copy);

// Numbers whose (normalised) names differ between two views of a symbol.
NumberSet renamed_pins(const SymbolView& main, const SymbolView& copy);

}  // namespace kestrel::arbiter
