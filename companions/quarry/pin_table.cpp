/*
 * Finds a pin table in pdftotext layout text and turns it into numbered, named, typed pins.
 * find_pin_table treats each line naming PIN plus a heading word as a possible heading, calls
 * table_after on it, and keeps the candidate with the most pins. table_after fixes the column
 * order from the header or the first row, gathers row-like lines until a new heading or section
 * end, counts the package columns, picks the one matching the package, and reads each row with
 * parse_row.
 */
#include "pin_table.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "util/text.hpp"

namespace kestrel::quarry {

namespace {

constexpr size_t k_max_table_lines = 160;  // a pin table never runs longer than this after its heading
// Only the first eight lines after a heading are searched for the NAME and NO./NUMBER titles that
// fix the column order.
constexpr size_t k_header_search_lines = 8;

struct TypeWord {
    std::string_view cell;  // upper case
    std::string_view type;
};

// Type cells as datasheets print them, mapped to KiCad's electrical types.
constexpr TypeWord k_type_words[] = {
    {"I", "input"},           {"IN", "input"},          {"INPUT", "input"},         {"DI", "input"},
    {"AI", "input"},          {"O", "output"},          {"OUT", "output"},          {"OUTPUT", "output"},
    {"DO", "output"},         {"AO", "output"},         {"I/O", "bidirectional"},   {"IO", "bidirectional"},
    {"DIO", "bidirectional"}, {"B", "bidirectional"},   {"P", "power_in"},          {"PWR", "power_in"},
    {"POWER", "power_in"},    {"S", "power_in"},        {"SUPPLY", "power_in"},     {"G", "power_in"},
    {"GROUND", "power_in"},   {"OD", "open_collector"}, {"O/OD", "open_collector"}, {"A", "passive"},
    {"ANALOG", "passive"},    {"NC", "no_connect"},
};

// Names that mean "nothing connected here" whatever the type column says.
constexpr std::string_view k_no_connect_names[] = {"NC", "N/C", "DNC", "N.C."};

// Matched against the upper-cased cell, so n/a counts as a dash too; a dash in a number column
// means the package lacks that pin.
constexpr std::string_view k_dashes[] = {"-", "\u2013", "\u2014", "\u2212", "N/A", "\u2014\u2014"};

constexpr std::string_view k_heading_words[] = {"FUNCTION", "DESCRIPTION", "ASSIGNMENT", "CONFIGURATION"};

constexpr std::string_view k_stop_words[] = {"ABSOLUTE MAXIMUM", "ELECTRICAL CHARACTERISTICS", "RECOMMENDED OPERATING"};

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The <= keeps a final empty line after a trailing newline, and turns empty text into one
    // empty line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string line(text.substr(start, end - start));
        // pdftotext separates pages with form feeds.
        std::replace(line.begin(), line.end(), '\f', ' ');
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Cells of a layout line: text separated by two or more spaces.
std::vector<std::string> split_cells(std::string_view line) {
    std::vector<std::string> cells;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        if (i >= line.size()) {
            break;
        }
        size_t start = i;
        while (i < line.size()) {
            // A single space stays inside a cell, so Pin Name is one cell; a space followed by
            // another space, or at the end of the line, closes it.
            if (line[i] == ' ' && (i + 1 >= line.size() || line[i + 1] == ' ')) {
                break;
            }
            ++i;
        }
        cells.push_back(util::trim(line.substr(start, i - start)));
    }
    return cells;
}

bool is_dash(std::string_view cell) {
    std::string upper = util::to_upper(cell);
    return std::find(std::begin(k_dashes), std::end(k_dashes), upper) != std::end(k_dashes);
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One pin designator: 1-999, a ball (A1, AB12) or an exposed-pad label.
bool is_designator(std::string_view s) {
    if (all_digits(s)) {
        return s.size() <= 3;
    }
    static constexpr std::string_view k_pad_labels[] = {"EP", "EPAD", "PAD", "TAB"};
    std::string upper = util::to_upper(s);
    if (std::find(std::begin(k_pad_labels), std::end(k_pad_labels), upper) != std::end(k_pad_labels)) {
        return true;
    }
    size_t letters = 0;
    // Ball names need one or two upper-case letters and then one or two digits: A1 and AB12 pass,
    // while a1, ABC1, A123 and a bare B fail.
    while (letters < s.size() && s[letters] >= 'A' && s[letters] <= 'Z') {
        ++letters;
    }
    std::string_view digits = s.substr(letters);
    return letters >= 1 && letters <= 2 && all_digits(digits) && digits.size() <= 2;
}

// Replaces the Unicode dashes pdftotext emits with '-'.
std::string ascii_dashes(std::string_view s) {
    std::string out(s);
    for (std::string_view dash : {"\u2013", "\u2014", "\u2212"}) {
        out = util::replace_all(out, dash, "-");
    }
    return out;
}

// The designators of a pin-number cell ("1, 5, 8", "9-12", "A3"), or nothing
// when the cell is not a pin list.
std::optional<std::vector<std::string>> parse_pin_list(std::string_view cell) {
    std::string text = ascii_dashes(cell);
    std::vector<std::string> out;
    for (std::string item : util::split(text, ',')) {
        item = util::trim(item);
        // An empty item, as in 1,,2 or after a trailing comma, makes the whole cell not a pin
        // list.
        if (item.empty()) {
            return std::nullopt;
        }
        size_t dash = item.find('-');
        // dash > 0 keeps a leading minus out of range parsing; such an item falls through to the
        // designator check and fails there.
        if (dash != std::string::npos && dash > 0) {
            std::string from = util::trim(item.substr(0, dash));
            std::string to = util::trim(item.substr(dash + 1));
            if (!all_digits(from) || !all_digits(to) || from.size() > 3 || to.size() > 3) {
                return std::nullopt;
            }
            int a = std::stoi(from);
            int b = std::stoi(to);
            // Reversed ranges and spans over 256 are rejected, so 9-12 yields 9, 10, 11, 12, but
            // 12-9 makes the cell not a pin list.
            if (b < a || b - a > 256) {
                return std::nullopt;
            }
            for (int n = a; n <= b; ++n) {
                out.push_back(std::to_string(n));
            }
            continue;
        }
        // Space-separated lists ("1 5 8") are common too.
        for (const std::string& piece : util::split(item, ' ')) {
            if (piece.empty()) {
                continue;
            }
            if (!is_designator(piece)) {
                return std::nullopt;
            }
            out.push_back(piece);
        }
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

// A pin name as printed: one word of at most 24 bytes holding a letter or a
// sign, such as VIN, -IN, ~{RESET}, EN/UV, V+.
bool is_name(std::string_view cell) {
    if (cell.empty() || cell.size() > 24 || cell.find(' ') != std::string_view::npos) {
        return false;
    }
    bool has_letter = false;
    // Bytes of 0x80 and up are accepted so that UTF-8 signs such as the en dash in –IN or V– pass;
    // a cell of only digits and signs is still rejected for want of a letter.
    for (unsigned char c : cell) {
        if (std::isalpha(c)) {
            has_letter = true;
        } else if (!(std::isdigit(c) || c >= 0x80 ||
                     std::string_view("_+-/~{}#()[].:!*").find(char(c)) != std::string_view::npos)) {
            return false;
        }
    }
    return has_letter;
}

bool is_heading(std::string_view upper_line) {
    // PINS and FUNCTIONS contain PIN and FUNCTION, so table-of-contents entries and prose also
    // qualify as headings; table_after later finds no rows under them.
    if (upper_line.find("PIN") == std::string_view::npos) {
        return false;
    }
    return std::any_of(std::begin(k_heading_words), std::end(k_heading_words),
                       [&](std::string_view w) { return upper_line.find(w) != std::string_view::npos; });
}

// A numbered section heading ("7 Electrical Characteristics", "6.2 ESD Ratings") or a
// known following section ends the table.
bool is_section_end(const std::string& line) {
    std::string t = util::trim(line);
    std::string upper = util::to_upper(t);
    if (std::any_of(std::begin(k_stop_words), std::end(k_stop_words),
                    [&](std::string_view w) { return upper.find(w) != std::string::npos; })) {
        return true;
    }
    size_t i = 0;
    while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.')) {
        ++i;
    }
    // For 6.2 ESD Ratings, i stops on the space at index 3 and a capital follows, so the table
    // ends; a row such as 1  GND fails because a second space follows the number.
    return i > 0 && i + 1 < t.size() && t[i] == ' ' && t.size() < 60 &&
           std::isupper(static_cast<unsigned char>(t[i + 1])) && std::isdigit(static_cast<unsigned char>(t[0])) &&
           split_cells(t).size() == 1;
}

// One table line as parse_row reads it: the name, the number cells of up to `columns` package
// columns in print order, and the type.
struct Row {
    std::string name;
    std::vector<std::optional<std::vector<std::string>>> numbers;  // one per package column; nullopt = dash
    std::string type;
};

// Reads a row given the column order; the name comes first or after the numbers.
std::optional<Row> parse_row(const std::vector<std::string>& cells, bool name_first, size_t columns) {
    Row row;
    size_t i = 0;
    // Consumes up to `columns` consecutive dash or pin-list cells starting at i, and succeeds only
    // if at least one was a real list, so a row of dashes is dropped.
    auto take_numbers = [&]() -> bool {
        size_t taken = 0;
        while (i < cells.size() && taken < columns) {
            if (is_dash(cells[i])) {
                row.numbers.push_back(std::nullopt);
            } else if (auto list = parse_pin_list(cells[i])) {
                row.numbers.push_back(std::move(*list));
            } else {
                break;
            }
            ++i;
            ++taken;
        }
        return std::any_of(row.numbers.begin(), row.numbers.end(), [](const auto& n) { return n.has_value(); });
    };
    if (name_first) {
        if (cells.empty() || !is_name(cells[0])) {
            return std::nullopt;
        }
        row.name = cells[i++];
        if (!take_numbers()) {
            return std::nullopt;
        }
    } else {
        if (!take_numbers() || i >= cells.size() || !is_name(cells[i])) {
            return std::nullopt;
        }
        row.name = cells[i++];
    }
    if (i < cells.size()) {
        row.type = pin_type_from_cell(cells[i]);
    }
    std::string upper_name = util::to_upper(row.name);
    if (std::find(std::begin(k_no_connect_names), std::end(k_no_connect_names), upper_name) !=
        std::end(k_no_connect_names)) {
        row.type = "no_connect";
    }
    return row;
}

// Most package columns any row fills with consecutive pin lists (dashes
// excluded, since a lone dash after one list is the type column).
size_t count_columns(const std::vector<std::vector<std::string>>& rows, bool name_first) {
    size_t best = 1;
    for (const auto& cells : rows) {
        size_t i = name_first ? 1 : 0;
        size_t run = 0;
        // In the row OUT  6  1  O the run is two, since O has no digits and fails is_designator.
        while (i < cells.size() && parse_pin_list(cells[i])) {
            ++run;
            ++i;
        }
        best = std::max(best, run);
    }
    return std::min<size_t>(best, 6);
}

std::string squash(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c)) {
            out.push_back(static_cast<char>(std::toupper(c)));
        }
    }
    return out;
}

// Header cells naming the package columns: the cells of the header lines that
// are not one of the usual column titles.
std::vector<std::string> column_headers(const std::vector<std::string>& header_lines, size_t columns) {
    static constexpr std::string_view k_titles[] = {"PIN",      "PINS",    "NAME", "NO",          "NO.",
                                                    "NUMBER",   "I/O",     "TYPE", "DESCRIPTION", "FUNCTION",
                                                    "PIN NAME", "PIN NO.", "#"};
    for (const std::string& line : header_lines) {
        std::vector<std::string> rest;
        for (const std::string& cell : split_cells(line)) {
            std::string upper = util::to_upper(cell);
            if (std::find(std::begin(k_titles), std::end(k_titles), upper) == std::end(k_titles)) {
                rest.push_back(cell);
            }
        }
        // The first header line left with exactly `columns` cells wins: NAME SOIC SOT-23 I/O
        // DESCRIPTION leaves SOIC and SOT-23.
        if (rest.size() == columns) {
            return rest;
        }
    }
    return {};
}

std::optional<PinTable> table_after(const std::vector<std::string>& lines, size_t heading, std::string_view package) {
    size_t end = std::min(lines.size(), heading + 1 + k_max_table_lines);
    // Column order from the header: is NAME printed before NO./NUMBER?
    std::optional<bool> name_first;
    for (size_t i = heading + 1; i < std::min(end, heading + 1 + k_header_search_lines) && !name_first; ++i) {
        std::string upper = util::to_upper(lines[i]);
        size_t name = upper.find("NAME");
        // The earliest number title counts; NO needs a space on both sides so that words such as
        // NOTE do not match.
        size_t number = std::min({upper.find("NO."), upper.find("NUMBER"), upper.find("PIN #"), upper.find(" NO ")});
        if (name != std::string::npos && number != std::string::npos) {
            name_first = name < number;
        }
    }
    // Collect the candidate rows' cells up to the end of the section.
    std::vector<std::vector<std::string>> cells_of;
    std::vector<std::string> header_lines;
    bool rows_started = false;
    for (size_t i = heading + 1; i < end; ++i) {
        std::string upper_line = util::to_upper(lines[i]);
        // Once rows have started, a new pin heading ends the table unless it says CONTINUED, so a
        // table split across pages is read as one.
        if (rows_started && is_heading(upper_line) && upper_line.find("CONTINUED") == std::string::npos) {
            break;
        }
        // Section ends are checked only after the first row, so a numbered heading above the table
        // cannot end it before it starts.
        if (rows_started && is_section_end(lines[i])) {
            break;
        }
        std::vector<std::string> cells = split_cells(lines[i]);
        // Lines of fewer than two cells, such as wrapped description text or a lone PIN title, are
        // neither rows nor header lines.
        if (cells.size() < 2) {
            continue;
        }
        bool first_is_list = parse_pin_list(cells[0]).has_value();
        // A row is a name then a pin list, or a pin list then a name; other lines before the first
        // row are kept as possible column headers, and after it they are skipped.
        bool looks_like_row = (is_name(cells[0]) && parse_pin_list(cells[1])) || (first_is_list && is_name(cells[1]));
        if (!looks_like_row) {
            if (!rows_started) {
                header_lines.push_back(lines[i]);
            }
            continue;
        }
        if (!name_first) {
            // No header seen: a first cell that is only digits means numbers come first.
            name_first = !(first_is_list && all_digits(ascii_dashes(cells[0]).substr(0, 1)));
        }
        rows_started = true;
        cells_of.push_back(std::move(cells));
    }
    if (cells_of.empty()) {
        return std::nullopt;
    }
    size_t columns = count_columns(cells_of, *name_first);
    PinTable table;
    size_t column = 0;
    if (columns > 1) {
        std::vector<std::string> headers = column_headers(header_lines, columns);
        std::string wanted = squash(package);
        // "SOIC-8" matches a header "D (SOIC)" by its family letters.
        std::string family = wanted;
        // Trailing digits are dropped, so SOT-23-5 squashes to SOT235 with family SOT, which the
        // squashed header SOT23 contains.
        while (!family.empty() && std::isdigit(static_cast<unsigned char>(family.back()))) {
            family.pop_back();
        }
        bool matched = false;
        // An empty or all-digit package gives an empty family and never matches, so the first
        // column is read.
        for (size_t c = 0; c < headers.size() && !family.empty(); ++c) {
            std::string h = squash(headers[c]);
            if (h.find(family) != std::string::npos || (!h.empty() && wanted.find(h) == 0)) {
                column = c;
                matched = true;
                break;
            }
        }
        // When nothing matched, the first column is read, named by its header, or called column 1
        // when no header line had the right number of cells.
        table.column = headers.empty() ? "column 1" : headers[column];
        if (!matched) {
            table.notes.push_back("pin table has " + std::to_string(columns) + " package columns; none matched " +
                                  (package.empty() ? std::string("an unknown package") : std::string(package)) +
                                  ", read " + table.column);
        }
    }
    std::set<std::string> seen;
    for (const auto& cells : cells_of) {
        std::optional<Row> row = parse_row(cells, *name_first, columns);
        // Rows that fail to parse, have too few number cells or print a dash in the chosen column
        // add no pins, as the NC row does for SOT-23-5.
        if (!row || column >= row->numbers.size() || !row->numbers[column]) {
            continue;
        }
        for (const std::string& number : *row->numbers[column]) {
            // A repeated number keeps the first row's name and type and adds a note, so each
            // number appears once.
            if (!seen.insert(number).second) {
                table.notes.push_back("pin " + number + " listed twice; kept the first row");
                continue;
            }
            table.pins.push_back({number, row->name, row->type});
        }
    }
    // Fewer than two pins counts as no table, which drops a stray line that happens to look like a
    // row.
    if (table.pins.size() < 2) {
        return std::nullopt;
    }
    return table;
}

}  // namespace

std::string pin_type_from_cell(std::string_view cell) {
    std::string upper = util::to_upper(util::trim(cell));
    // Only whole-cell matches count: Output maps to output, while Output voltage gives an empty
    // type.
    for (const TypeWord& word : k_type_words) {
        if (word.cell == upper) {
            return std::string(word.type);
        }
    }
    return {};
}

std::optional<PinTable> find_pin_table(std::string_view layout_text, std::string_view package) {
    std::vector<std::string> lines = split_lines(layout_text);
    std::optional<PinTable> best;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!is_heading(util::to_upper(lines[i]))) {
            continue;
        }
        std::optional<PinTable> table = table_after(lines, i, package);
        // Only a strictly larger pin count replaces best, so among equal candidates the earlier
        // heading's table is kept.
        if (table && (!best || table->pins.size() > best->pins.size())) {
            best = std::move(table);
        }
    }
    return best;
}

}  // namespace kestrel::quarry
