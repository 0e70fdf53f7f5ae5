/*
 * Builds KiCad symbols and footprints from the extractor's JSON descriptions.
 * symbol_from_extracted validates each pin and sorts it onto one of four sides, using the side
 * given or one chosen from its type. It then sizes a rectangular body from the pin counts and
 * estimated name widths, places the pins on a 2.54 mm grid outside it, and adds Reference and
 * Value properties. footprint_from_extracted validates the pads and copies them one by one onto
 * front copper, paste and mask. Both builders share the header check and stop at the first bad
 * element, naming it by its 1-based position.
 */
#include "kicad/extracted.hpp"

#include <algorithm>
#include <cmath>

#include "util/text.hpp"

namespace kestrel::kicad {
namespace {

using util::Error;
using util::json;
using util::Status;

// The cap is checked before any element is read, so an oversized list is rejected without per-item
// work.
constexpr size_t k_max_items = 20000;  // far beyond any real package
constexpr double k_grid = 2.54;
constexpr double k_pin_length = 2.54;
// number_member applies this bound to pad x, y, width and height.
constexpr double k_max_coordinate = 1000;  // millimetres

constexpr const char* k_pin_types[] = {"input",     "output",         "bidirectional", "tri_state",
                                       "passive",   "free",           "unspecified",   "power_in",
                                       "power_out", "open_collector", "open_emitter",  "no_connect"};
constexpr const char* k_sides[] = {"left", "right", "top", "bottom"};
constexpr const char* k_pad_shapes[] = {"rect", "roundrect", "oval", "circle"};

template <size_t N>
bool one_of(const std::string& value, const char* const (&table)[N]) {
    return std::any_of(std::begin(table), std::end(table), [&](const char* entry) { return value == entry; });
}

Status check_header(const json& doc) {
    if (!doc.is_object()) {
        return Error("the description is not a JSON object");
    }
    // schema_version may be absent; when present it must be the string "1", so the number 1 is
    // rejected.
    if (doc.contains("schema_version") && doc["schema_version"] != "1") {
        return Error("unsupported schema_version " + doc["schema_version"].dump() + " (expected \"1\")");
    }
    return {};
}

// An optional string member; an error when present with another type.
util::Result<std::string> optional_string(const json& item, const char* key, const std::string& where) {
    // A null member is treated like an absent one, and the empty result means "not given" to
    // callers.
    if (!item.contains(key) || item[key].is_null()) {
        return std::string();
    }
    if (!item[key].is_string()) {
        return Error(where + ": \"" + key + "\" is not a string");
    }
    return item[key].get<std::string>();
}

util::Result<double> number_member(const json& item, const char* key, const std::string& where) {
    if (!item.contains(key) || !item[key].is_number()) {
        return Error(where + ": \"" + key + "\" is missing or not a number");
    }
    double value = item[key].get<double>();
    if (!std::isfinite(value) || std::fabs(value) > k_max_coordinate) {
        return Error(where + ": \"" + key + "\" is out of range");
    }
    return value;
}

double round_up(double value, double step) {
    // The 1e-9 keeps an exact multiple that floating error pushes slightly above n steps from
    // rounding up: 10.16 with step 5.08 stays 10.16, but 10.2 becomes 15.24.
    return std::ceil(value / step - 1e-9) * step;
}

// Driven inputs go left and driving outputs go right. Every other type balances the two sides:
// left unless left already has more pins, so with left 3 and right 2 the pin goes right.
std::string side_for(const std::string& type, size_t left, size_t right) {
    if (type == "input" || type == "power_in") {
        return "left";
    }
    if (type == "output" || type == "power_out" || type == "open_collector" || type == "open_emitter" ||
        type == "tri_state") {
        return "right";
    }
    return left <= right ? "left" : "right";
}

}  // namespace

util::Result<Symbol> symbol_from_extracted(const json& doc) {
    if (Status header = check_header(doc); !header) {
        return header.error();
    }
    if (!doc.contains("pins") || !doc["pins"].is_array()) {
        return Error("\"pins\" is missing or not a list");
    }
    const json& list = doc["pins"];
    if (list.size() > k_max_items) {
        return Error("more than " + std::to_string(k_max_items) + " pins");
    }

    // Read every pin and give it a side.
    std::vector<Pin> sides[4];
    for (size_t i = 0; i < list.size(); ++i) {
        const json& item = list[i];
        std::string where = "pin " + std::to_string(i + 1);
        if (!item.is_object()) {
            return Error(where + " is not an object");
        }
        if (!item.contains("number") || !item["number"].is_string() || item["number"].get<std::string>().empty()) {
            return Error(where + ": \"number\" is missing or not a non-empty string");
        }
        Pin pin;
        pin.number = item["number"].get<std::string>();
        util::Result<std::string> name = optional_string(item, "name", where);
        util::Result<std::string> type = optional_string(item, "type", where);
        util::Result<std::string> side = optional_string(item, "side", where);
        // Errors are returned in the order name, type, side, so only the first bad member is
        // reported.
        for (const util::Result<std::string>* member : {&name, &type, &side}) {
            if (!member->ok()) {
                return member->error();
            }
        }
        pin.name = *name;
        pin.type = type->empty() ? "unspecified" : *type;
        if (!one_of(pin.type, k_pin_types)) {
            return Error(where + ": unknown type \"" + pin.type + "\"");
        }
        std::string chosen = *side;
        if (chosen.empty()) {
            // Balancing counts only pins read so far, so the result depends on the order of the
            // list.
            chosen = side_for(pin.type, sides[0].size(), sides[1].size());
        } else if (!one_of(chosen, k_sides)) {
            return Error(where + ": unknown side \"" + chosen + "\"");
        }
        // The position in k_sides is the sides index: 0 left, 1 right, 2 top, 3 bottom.
        size_t index =
            std::find_if(std::begin(k_sides), std::end(k_sides), [&](const char* s) { return chosen == s; }) -
            std::begin(k_sides);
        pin.unit = 1;
        sides[index].push_back(std::move(pin));
    }

    // Size the body so the names of facing sides do not meet.
    auto longest = [](const std::vector<Pin>& pins) {
        double width = 0;
        for (const Pin& p : pins) {
            // Each UTF-8 character is estimated at 0.62 × 1.27 ≈ 0.787 mm, so a 4-character name
            // reserves about 3.15 mm.
            width = std::max(width, static_cast<double>(util::utf8_length(p.name)) * 0.62 * 1.27);
        }
        return width;
    };
    const double offset = 0.508;
    // Top and bottom pins sit in the middle, between the names of the left and right pins.
    double middle = (static_cast<double>(std::max(sides[2].size(), sides[3].size())) + 1) * k_grid;
    // Example: names of 4 and 6 characters with no top or bottom pins give 3.15 + 4.72 + 1.016 +
    // 2.54 = 11.43, which rounds up to 15.24. Multiples of 5.08 keep hw and hh on the 2.54 grid,
    // so pin ends land on it.
    double width = longest(sides[0]) + longest(sides[1]) + 2 * offset + middle;
    width = std::max(width, 3 * k_grid);
    width = round_up(width, 2 * k_grid);
    // One pitch per pin on the longer vertical side plus one; for example, 4 left pins give 12.7,
    // which rounds up to 15.24.
    double height = (static_cast<double>(std::max(sides[0].size(), sides[1].size())) + 1) * k_grid;
    height = std::max({height, longest(sides[2]) + longest(sides[3]) + 2 * offset + k_grid, 2 * k_grid});
    height = round_up(height, 2 * k_grid);
    double hw = width / 2;
    double hh = height / 2;

    Symbol symbol;
    if (doc.contains("mpn") && doc["mpn"].is_string()) {
        symbol.name = doc["mpn"].get<std::string>();
    }
    symbol.pin_name_offset = offset;
    Shape body;
    body.kind = Shape::Kind::Rectangle;
    // The corners run from top-left to bottom-right; unit 0 makes the body common to all units.
    body.points = {{-hw, hh}, {hw, -hh}};
    body.width = 0.254;
    body.fill = Fill::Background;
    body.unit = 0;
    symbol.shapes.push_back(body);

    // Left and right pins run downwards from the top.
    for (size_t i = 0; i < sides[0].size(); ++i) {
        Pin& pin = sides[0][i];
        // `at` is the pin's outer end, one pin length outside the body. The first pin sits one
        // pitch below the top edge, and angle 0 points right into the body.
        pin.at = {-hw - k_pin_length, hh - k_grid * static_cast<double>(i + 1)};
        pin.angle = 0;
    }
    for (size_t i = 0; i < sides[1].size(); ++i) {
        Pin& pin = sides[1][i];
        pin.at = {hw + k_pin_length, hh - k_grid * static_cast<double>(i + 1)};
        pin.angle = 180;
    }
    // Centred on the grid: n pins span (n - 1) steps around x = 0.
    auto centred = [](size_t i, size_t n) {
        // For n = 3 the offsets are -2.54, 0 and 2.54. For n = 2, ±0.5 rounds away from zero,
        // giving -2.54 and 2.54, which stay on the grid but two pitches apart.
        return std::round(static_cast<double>(i) - static_cast<double>(n - 1) / 2) * k_grid;
    };
    for (size_t i = 0; i < sides[2].size(); ++i) {
        Pin& pin = sides[2][i];
        pin.at = {centred(i, sides[2].size()), hh + k_pin_length};
        pin.angle = 270;
    }
    for (size_t i = 0; i < sides[3].size(); ++i) {
        Pin& pin = sides[3][i];
        pin.at = {centred(i, sides[3].size()), -hh - k_pin_length};
        pin.angle = 90;
    }
    // Pins are emitted side by side, left, right, top, bottom, so symbol.pins need not follow the
    // input order.
    for (std::vector<Pin>& side : sides) {
        for (Pin& pin : side) {
            pin.length = k_pin_length;
            symbol.pins.push_back(std::move(pin));
        }
    }

    // Reference sits above the top-left corner and Value below the body, each moved past the pin
    // ends when that side has pins.
    Property reference{"Reference", "U", {-hw, hh + (sides[2].empty() ? 1.27 : k_pin_length + 3.0)}, 0, 1.27, false};
    Property value{"Value", symbol.name, {0, -hh - (sides[3].empty() ? 1.27 : k_pin_length + 3.0)}, 0, 1.27, false};
    symbol.properties = {reference, value};
    return symbol;
}

util::Result<Footprint> footprint_from_extracted(const json& doc) {
    if (Status header = check_header(doc); !header) {
        return header.error();
    }
    // units may be absent; when present it must be exactly "mm".
    if (doc.contains("units") && doc["units"] != "mm") {
        return Error("unsupported units " + doc["units"].dump() + " (expected \"mm\")");
    }
    if (!doc.contains("pads") || !doc["pads"].is_array()) {
        return Error("\"pads\" is missing or not a list");
    }
    const json& list = doc["pads"];
    if (list.size() > k_max_items) {
        return Error("more than " + std::to_string(k_max_items) + " pads");
    }
    Footprint fp;
    // The name comes from package, or from mpn when package is absent or not a string.
    for (const char* key : {"package", "mpn"}) {
        if (fp.name.empty() && doc.contains(key) && doc[key].is_string()) {
            fp.name = doc[key].get<std::string>();
        }
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const json& item = list[i];
        std::string where = "pad " + std::to_string(i + 1);
        if (!item.is_object()) {
            return Error(where + " is not an object");
        }
        Pad pad;
        // A missing or null number leaves the pad unnumbered rather than failing.
        util::Result<std::string> number = optional_string(item, "number", where);
        if (!number) {
            return std::move(number).error();
        }
        pad.number = *number;
        if (!item.contains("shape") || !item["shape"].is_string() ||
            !one_of(item["shape"].get<std::string>(), k_pad_shapes)) {
            return Error(where + ": \"shape\" is missing or not one of rect, roundrect, oval, circle");
        }
        pad.shape = item["shape"].get<std::string>();
        util::Result<double> x = number_member(item, "x", where);
        util::Result<double> y = number_member(item, "y", where);
        util::Result<double> w = number_member(item, "width", where);
        util::Result<double> h = number_member(item, "height", where);
        for (const util::Result<double>* member : {&x, &y, &w, &h}) {
            if (!member->ok()) {
                return member->error();
            }
        }
        // Zero or negative sizes pass the range check, so they are rejected here.
        if (*w <= 0 || *h <= 0) {
            return Error(where + ": width and height must be positive");
        }
        pad.at = {*x, *y};
        pad.width = *w;
        // A circle takes its width for both dimensions, yet height must still be present and in
        // range.
        pad.height = pad.shape == "circle" ? *w : *h;
        // Every pad gets the same front-side layers, with no through-hole layer set.
        pad.layers = {"F.Cu", "F.Paste", "F.Mask"};
        fp.pads.push_back(std::move(pad));
    }
    return fp;
}

}  // namespace kestrel::kicad
