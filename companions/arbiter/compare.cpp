/*
 * Reduces parsed KiCad symbols and footprints to views keyed by pin or pad number. It also
 * supplies the set operations, natural ordering and name normalisation used to compare them.
 * view_symbol and view_footprint each build one view per file, and numbers() exposes its key set.
 * compare_with_datasheet, renamed_pins and moved_pads then compare a view with a pin table or with
 * another view. Pin names from different sources are always compared after normalise_pin_name.
 */
#include "compare.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "util/text.hpp"

namespace kestrel::arbiter {

namespace {

constexpr double k_same_place_mm = 0.02;  // pads closer than this are in the same place
constexpr double k_exposed_ratio = 4.0;   // an exposed pad has at least this many times the median pad area

// Pad numbers that name an exposed or thermal pad whatever its size.
constexpr std::string_view k_exposed_labels[] = {"EP", "EPAD", "PAD", "TAB", "SLUG", "THERMAL", "TP"};

// Circles use width × height × π/4, so a 1 × 1 circle gives about 0.785. Every other shape counts
// as its full bounding rectangle.
double pad_area(const kicad::Pad& pad) {
    double area = pad.width * pad.height;
    return pad.shape == "circle" ? area * M_PI / 4 : area;
}

// Both axes must be within 0.02 mm, which makes the test a square window, not a radius.
bool same_place(kicad::Point a, kicad::Point b) {
    return std::fabs(a.x - b.x) < k_same_place_mm && std::fabs(a.y - b.y) < k_same_place_mm;
}

std::string format_mm(double v) {
    char buf[32];
    // Values that would print as "-0.000" are forced to zero.
    std::snprintf(buf, sizeof buf, "%.3f", std::fabs(v) < 0.0005 ? 0.0 : v);
    return buf;
}

}  // namespace

NumberSet SymbolView::numbers() const {
    NumberSet out;
    for (const auto& [number, name] : names) {
        out.insert(number);
    }
    return out;
}

NumberSet FootprintView::numbers() const {
    NumberSet out;
    for (const auto& [number, pads] : by_number) {
        out.insert(number);
    }
    return out;
}

// Keeps numbered pins whose body_style is at most 1. Only when none qualify does it fall back to
// every numbered pin.
SymbolView view_symbol(const kicad::Symbol& symbol) {
    std::vector<const kicad::Pin*> pins;
    for (const kicad::Pin& pin : symbol.pins) {
        if (pin.body_style <= 1 && !pin.number.empty()) {
            pins.push_back(&pin);
        }
    }
    if (pins.empty()) {
        for (const kicad::Pin& pin : symbol.pins) {
            if (!pin.number.empty()) {
                pins.push_back(&pin);
            }
        }
    }
    SymbolView view;
    view.pin_count = pins.size();
    std::map<std::string, int> count;
    // Starts true only when there are pins, so a symbol without numbered pins never counts as
    // stub-named. A name is a stub when it is empty, "~", or equal to its number ignoring case,
    // such as pin "3" named "3".
    bool all_stub = !pins.empty();
    for (const kicad::Pin* pin : pins) {
        view.names.emplace(pin->number, pin->name);
        if (++count[pin->number] > 1) {
            view.repeated.insert(pin->number);
        }
        std::string name = util::trim(pin->name);
        if (!(name.empty() || name == "~" || util::to_upper(name) == util::to_upper(pin->number))) {
            all_stub = false;
        }
        if (!pin->hidden) {
            continue;
        }
        // Only hidden pins are tested for stacking. Unit 0 meets every unit, and the search is
        // quadratic in the pin count.
        for (const kicad::Pin* other : pins) {
            bool units_meet = pin->unit == 0 || other->unit == 0 || pin->unit == other->unit;
            if (other != pin && units_meet && same_place(pin->at, other->at)) {
                view.stacked_hidden.insert(pin->number);
                break;
            }
        }
    }
    view.stub_names = all_stub;
    return view;
}

FootprintView view_footprint(const kicad::Footprint& footprint) {
    FootprintView view;
    std::vector<double> areas;
    for (const kicad::Pad& pad : footprint.pads) {
        // Unnumbered pads on a copper layer are listed as text such as "smd at (0.000, 1.250)".
        // Others are skipped.
        if (pad.number.empty()) {
            // Paste or mask apertures without copper are no pads to connect.
            bool copper = std::any_of(pad.layers.begin(), pad.layers.end(),
                                      [](const std::string& layer) { return util::ends_with(layer, ".Cu"); });
            if (!copper) {
                continue;
            }
            view.unnumbered.push_back(pad.type + " at (" + format_mm(pad.at.x) + ", " + format_mm(pad.at.y) + ")");
            continue;
        }
        std::vector<const kicad::Pad*>& group = view.by_number[pad.number];
        group.push_back(&pad);
        if (group.size() > 1) {
            view.repeated.insert(pad.number);
        }
        areas.push_back(pad_area(pad));
    }
    double median = 0;
    if (!areas.empty()) {
        // nth_element places the middle area, or the upper of the two middles for an even count,
        // without a full sort.
        std::nth_element(areas.begin(), areas.begin() + areas.size() / 2, areas.end());
        median = areas[areas.size() / 2];
    }
    for (const auto& [number, pads] : view.by_number) {
        std::string upper = util::to_upper(number);
        bool labelled =
            std::find(std::begin(k_exposed_labels), std::end(k_exposed_labels), upper) != std::end(k_exposed_labels);
        double area = 0;
        for (const kicad::Pad* pad : pads) {
            area += pad_area(*pad);
        }
        // Areas of pads sharing a number are added together. With eight 0.9 mm² pads and one 9 mm²
        // pad, the median is 0.9 and 9 ≥ 3.6, so that pad is exposed. With fewer than three
        // numbers, no pad is exposed by size alone.
        bool large = view.by_number.size() >= 3 && median > 0 && area >= k_exposed_ratio * median;
        if (labelled || large) {
            view.exposed.insert(number);
        }
    }
    return view;
}

// Dashes become '-', the overbar markup "~{" and "}" and all whitespace go, and letters are
// uppercased. Leading '~', '/' and '!' and trailing '#' and '*' are then stripped. "~{RESET}" and
// "/reset#" both give "RESET".
std::string normalise_pin_name(std::string_view name) {
    std::string s(name);
    for (std::string_view dash : {"\u2013", "\u2014", "\u2212"}) {
        s = util::replace_all(s, dash, "-");
    }
    s = util::replace_all(s, "~{", "");
    std::string out;
    for (char c : s) {
        if (c == '}' || std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    while (!out.empty() && (out.front() == '~' || out.front() == '/' || out.front() == '!')) {
        out.erase(out.begin());
    }
    while (!out.empty() && (out.back() == '#' || out.back() == '*')) {
        out.pop_back();
    }
    return out;
}

NumberSet minus(const NumberSet& a, const NumberSet& b) {
    NumberSet out;
    for (const std::string& n : a) {
        if (!b.count(n)) {
            out.insert(n);
        }
    }
    return out;
}

// Digit runs compare by value after leading zeros are stripped, so "A2" < "A10". At a letter–digit
// position the letter sorts first. A remaining-length check, then plain comparison, orders ties
// such as "01" before "1", which keeps the ordering strict.
bool natural_less(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            size_t ie = i;
            size_t je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) {
                ++ie;
            }
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) {
                ++je;
            }
            std::string_view na = std::string_view(a).substr(i, ie - i);
            std::string_view nb = std::string_view(b).substr(j, je - j);
            while (na.size() > 1 && na.front() == '0') {
                na.remove_prefix(1);
            }
            while (nb.size() > 1 && nb.front() == '0') {
                nb.remove_prefix(1);
            }
            if (na.size() != nb.size()) {
                return na.size() < nb.size();
            }
            if (na != nb) {
                return na < nb;
            }
            i = ie;
            j = je;
            continue;
        }
        if (da != db) {
            return db;  // letters first
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j) {
        return a.size() - i < b.size() - j;
    }
    return a < b;
}

std::string join_numbers(const NumberSet& numbers) {
    // "none" keeps hint and summary texts readable when a set is empty.
    if (numbers.empty()) {
        return "none";
    }
    std::vector<std::string> sorted(numbers.begin(), numbers.end());
    std::sort(sorted.begin(), sorted.end(), natural_less);
    return util::join(sorted, ", ");
}

DatasheetDiff compare_with_datasheet(const SymbolView& symbol, const std::vector<TablePin>& table,
                                     const NumberSet& ignore, bool compare_names) {
    DatasheetDiff diff;
    std::map<std::string, std::string> sheet;  // number → name
    std::map<std::string, int> sheet_name_count;
    for (const TablePin& pin : table) {
        // The first row for a number wins, and only those first names are counted in
        // sheet_name_count.
        if (sheet.emplace(pin.number, pin.name).second) {
            ++sheet_name_count[normalise_pin_name(pin.name)];
        }
    }
    NumberSet sheet_numbers;
    for (const auto& [number, name] : sheet) {
        sheet_numbers.insert(number);
    }
    NumberSet symbol_numbers = symbol.numbers();
    diff.only_in_datasheet = minus(sheet_numbers, symbol_numbers);
    // Ignored numbers (exposed pads) are removed only from the symbol side. A datasheet number the
    // symbol lacks is still reported.
    diff.only_in_symbol = minus(minus(symbol_numbers, sheet_numbers), ignore);
    if (!compare_names) {
        return diff;
    }
    std::map<std::string, int> symbol_name_count;
    for (const auto& [number, name] : symbol.names) {
        ++symbol_name_count[normalise_pin_name(name)];
    }
    NumberSet mismatched;
    for (const auto& [number, sheet_name] : sheet) {
        auto it = symbol.names.find(number);
        if (it != symbol.names.end() && normalise_pin_name(it->second) != normalise_pin_name(sheet_name)) {
            mismatched.insert(number);
            diff.names[number] = {it->second, sheet_name};
        }
    }
    // A pin whose symbol name is the datasheet's name of another mismatched
    // pin, with both names unique, has been exchanged with that pin.
    for (const std::string& a : mismatched) {
        std::string symbol_name = normalise_pin_name(symbol.names.at(a));
        if (symbol_name_count[symbol_name] != 1 || sheet_name_count[symbol_name] != 1) {
            diff.renamed.insert(a);
            continue;
        }
        bool exchanged = false;
        for (const std::string& b : mismatched) {
            if (b != a && normalise_pin_name(sheet.at(b)) == symbol_name) {
                exchanged = true;
            }
        }
        (exchanged ? diff.swapped : diff.renamed).insert(a);
    }
    return diff;
}

// Positions are taken relative to the centroid of the first pad of each common number, so a copy
// shifted as a whole shows no moved pads. For example, pads at (0,0) and (2,0) against (10,5) and
// (12,5) both sit at offsets (-1,0) and (1,0).
NumberSet moved_pads(const FootprintView& main, const FootprintView& copy) {
    std::vector<std::string> common;
    for (const auto& [number, pads] : main.by_number) {
        if (copy.by_number.count(number)) {
            common.push_back(number);
        }
    }
    NumberSet moved;
    if (common.empty()) {
        return moved;
    }
    kicad::Point ca;
    kicad::Point cb;
    for (const std::string& n : common) {
        ca.x += main.by_number.at(n).front()->at.x;
        ca.y += main.by_number.at(n).front()->at.y;
        cb.x += copy.by_number.at(n).front()->at.x;
        cb.y += copy.by_number.at(n).front()->at.y;
    }
    double k = static_cast<double>(common.size());
    for (const std::string& n : common) {
        kicad::Point a = main.by_number.at(n).front()->at;
        kicad::Point b = copy.by_number.at(n).front()->at;
        if (!same_place({a.x - ca.x / k, a.y - ca.y / k}, {b.x - cb.x / k, b.y - cb.y / k})) {
            moved.insert(n);
        }
    }
    return moved;
}

// Only numbers present in both views are compared. Numbers found in just one are left to the
// caller's set difference.
NumberSet renamed_pins(const SymbolView& main, const SymbolView& copy) {
    NumberSet out;
    for (const auto& [number, name] : main.names) {
        auto it = copy.names.find(number);
        if (it != copy.names.end() && normalise_pin_name(it->second) != normalise_pin_name(name)) {
            out.insert(number);
        }
    }
    return out;
}

}  // namespace kestrel::arbiter
