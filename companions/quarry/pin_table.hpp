#pragma once
// Finding a chip's pin table in the layout text of its datasheet.
//
// `pdftotext -layout` keeps table columns apart with runs of spaces, so a row
// reads as cells split at two or more spaces: a pin name, one pin-number cell
// per package column ("1", "1, 5, 8", "9-12", "A3", "EP", or a dash when the
// package lacks the pin), an optional type cell ("I", "O", "I/O", "P", ...)
// and a description. The table is looked for after every heading that names
// pins with their functions or descriptions; the candidate with the most pins
// wins.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::quarry {

struct ExtractedPin {
    std::string number;
    std::string name;
    std::string type;  // a KiCad electrical type, or empty when the table gives none
};

struct PinTable {
    std::vector<ExtractedPin> pins;  // in table order, one per pin number
    std::string column;              // header of the package column read, when the table has several
    std::vector<std::string> notes;  // what a reviewer should know (column guessed, repeated numbers)
};

// The pin table for `package` (e.g. "SOIC-8"; may be empty), or nothing when
// the text holds no table of at least two pins.
std::optional<PinTable> find_pin_table(std::string_view layout_text, std::string_view package);

// The KiCad electrical type for a type cell ("I/O" → bidirectional), or empty
// when the cell is not a type.
std::string pin_type_from_cell(std::string_view cell);

}  // namespace kestrel::quarry
