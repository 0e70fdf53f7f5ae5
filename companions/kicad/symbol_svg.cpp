// Draws a symbol as SVG in the colours of a schematic editor's default theme:
// dark red outlines on a pale yellow body, pin names in teal. Symbol files put
// y upwards; the drawing flips it once, in `flip`, and works in screen axes
// from there on. Units are drawn side by side, each under its letter.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kicad/svg.hpp"
#include "kicad/svg_writer.hpp"

namespace kestrel::kicad {
namespace {

using detail::Box;
using detail::num;

constexpr double k_pi = std::numbers::pi;
constexpr const char* k_outline = "#840000";
constexpr const char* k_body = "#ffffc2";
constexpr const char* k_pin_number = "#a90000";
constexpr const char* k_pin_name = "#006464";
constexpr const char* k_field = "#006464";
constexpr const char* k_note = "#666666";
constexpr const char* k_pin_one = "#e03030";
// Used for pin strokes and wherever a shape's own stroke width is zero or negative.
constexpr double k_default_width = 0.1524;
constexpr double k_unit_gap = 7.62;
constexpr double k_margin = 2.54;
constexpr double k_number_gap = 0.3;  // between a pin line and its number

// Every model point passes through here before it is drawn or added to a Box, so all later
// arithmetic is in screen axes with y downwards.
Point flip(Point p) {
    return {p.x, -p.y};
}

std::string stroke_attrs(double width, Fill fill) {
    // Background fills with the body colour and Outline with the outline colour; any other fill
    // leaves the inside empty.
    const char* fill_colour = fill == Fill::Background ? k_body : fill == Fill::Outline ? k_outline : "none";
    return "fill=\"" + std::string(fill_colour) + "\" stroke=\"" + k_outline + "\" stroke-width=\"" +
           num(width > 0 ? width : k_default_width) + "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";
}

std::string points_attr(const std::vector<Point>& points) {
    // Flips each point and drops the trailing separator.
    std::string out;
    for (const Point& p : points) {
        Point s = flip(p);
        out += num(s.x) + "," + num(s.y) + " ";
    }
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

// Draws one graphic item; adds its extent to `box`.
std::string draw_shape(const Shape& shape, Box& box) {
    // Indexes points directly: a rectangle needs two points, a circle and a text one, an arc three
    // and a Bézier four.
    switch (shape.kind) {
        case Shape::Kind::Rectangle: {
            Point a = flip(shape.points[0]);
            Point b = flip(shape.points[1]);
            box.add(a);
            box.add(b);
            // The corners may be given in any order, so the smaller coordinates and absolute sizes
            // are used.
            return "<rect x=\"" + num(std::min(a.x, b.x)) + "\" y=\"" + num(std::min(a.y, b.y)) + "\" width=\"" +
                   num(std::fabs(a.x - b.x)) + "\" height=\"" + num(std::fabs(a.y - b.y)) + "\" " +
                   stroke_attrs(shape.width, shape.fill) + "/>\n";
        }
        case Shape::Kind::Polyline:
        case Shape::Kind::Polygon: {
            for (const Point& p : shape.points) {
                box.add(flip(p));
            }
            const char* element = shape.kind == Shape::Kind::Polygon ? "polygon" : "polyline";
            return std::string("<") + element + " points=\"" + points_attr(shape.points) + "\" " +
                   stroke_attrs(shape.width, shape.fill) + "/>\n";
        }
        case Shape::Kind::Circle: {
            Point c = flip(shape.points[0]);
            // The box grows by the radius on every side, so the whole circle fits.
            box.add(c.x - shape.radius, c.y - shape.radius);
            box.add(c.x + shape.radius, c.y + shape.radius);
            return "<circle cx=\"" + num(c.x) + "\" cy=\"" + num(c.y) + "\" r=\"" + num(shape.radius) + "\" " +
                   stroke_attrs(shape.width, shape.fill) + "/>\n";
        }
        case Shape::Kind::Arc: {
            Point a = flip(shape.points[0]);
            Point m = flip(shape.points[1]);
            Point e = flip(shape.points[2]);
            box.add(a);
            box.add(m);
            box.add(e);
            std::string d = detail::arc_path(a, m, e);
            // A filled arc is closed by a straight chord back to its start.
            if (shape.fill != Fill::None) {
                d += " Z";
            }
            return "<path d=\"" + d + "\" " + stroke_attrs(shape.width, shape.fill) + "/>\n";
        }
        case Shape::Kind::Bezier: {
            std::string d;
            // Emits M p0 C p1 p2 p3. Adding the control points to the box covers the curve, since
            // a Bézier curve lies inside the hull of its control points.
            for (size_t i = 0; i < 4; ++i) {
                Point p = flip(shape.points[i]);
                box.add(p);
                d += (i == 0 ? "M" : i == 1 ? " C" : " ") + num(p.x) + " " + num(p.y);
            }
            return "<path d=\"" + d + "\" " + stroke_attrs(shape.width, shape.fill) + "/>\n";
        }
        case Shape::Kind::Text: {
            // Hidden or empty text is neither drawn nor counted in the extent.
            if (shape.hidden || shape.text.empty()) {
                return "";
            }
            Point at = flip(shape.points[0]);
            box.add(detail::text_box(shape.text, at, shape.text_size, shape.angle, shape.h_align, shape.v_align));
            return detail::text_element(shape.text, at, shape.text_size, shape.angle, shape.h_align, shape.v_align,
                                        k_outline);
        }
    }
    // Reached only for a kind value outside the listed cases; it draws nothing.
    return "";
}

bool is_pin_one(const Pin& pin) {
    // Only the exact number "1" counts; "01" or "1A" do not.
    return pin.number == "1";
}

// Draws one visible pin: its line, the decoration of its graphic style, number and name.
std::string draw_pin(const Symbol& symbol, const Pin& pin, bool mark_as_first, Box& box) {
    // d points from the outer end into the body on screen: angle 0 gives (1, 0), rightwards; angle
    // 90 gives (0, -1), up the screen. A pin at (0, 0) with angle 0 and length 2.54 ends at (2.54,
    // 0).
    double r = pin.angle * k_pi / 180;
    Point d{std::cos(r), -std::sin(r)};  // screen direction from the outer end to the body
    Point outer = flip(pin.at);
    Point inner{outer.x + d.x * pin.length, outer.y + d.y * pin.length};
    box.add(outer);
    box.add(inner);
    std::string out;

    // The line, shortened where a bubble sits at the body end.
    bool bubble = pin.shape.find("inverted") != std::string::npos;
    double bubble_r = 0.3175;
    Point line_end = inner;
    // The bubble has diameter 0.635 and touches the body end; on a shorter pin the bubble is
    // omitted and the line runs full length.
    if (bubble && pin.length > 2 * bubble_r) {
        line_end = {inner.x - d.x * 2 * bubble_r, inner.y - d.y * 2 * bubble_r};
        out += "<circle cx=\"" + num(inner.x - d.x * bubble_r) + "\" cy=\"" + num(inner.y - d.y * bubble_r) +
               "\" r=\"" + num(bubble_r) + "\" fill=\"none\" stroke=\"" + k_outline + "\" stroke-width=\"" +
               num(k_default_width) + "\"/>\n";
    }
    if (pin.length > 0) {
        out += "<line x1=\"" + num(outer.x) + "\" y1=\"" + num(outer.y) + "\" x2=\"" + num(line_end.x) + "\" y2=\"" +
               num(line_end.y) + "\" stroke=\"" + k_outline + "\" stroke-width=\"" + num(k_default_width) +
               "\" stroke-linecap=\"round\"/>\n";
    }
    // Matched as a substring, so every shape name containing "clock" gets the triangle.
    if (pin.shape.find("clock") != std::string::npos) {
        // A small triangle just inside the body.
        Point n{-d.y, d.x};
        double s = 0.5;
        out += "<polyline points=\"" + num(inner.x + n.x * s) + "," + num(inner.y + n.y * s) + " " +
               num(inner.x + d.x * s * 1.6) + "," + num(inner.y + d.y * s * 1.6) + " " + num(inner.x - n.x * s) + "," +
               num(inner.y - n.y * s) + "\" fill=\"none\" stroke=\"" + k_outline + "\" stroke-width=\"" +
               num(k_default_width) + "\"/>\n";
    }
    if (mark_as_first) {
        out += "<circle cx=\"" + num(outer.x) + "\" cy=\"" + num(outer.y) + "\" r=\"0.4\" fill=\"" + k_pin_one +
               "\" data-pin-one=\"1\"/>\n";
        // The dot of radius 0.4 extends past the pin end, so the box grows to include it.
        box.add(outer.x - 0.4, outer.y - 0.4);
        box.add(outer.x + 0.4, outer.y + 0.4);
    }

    // A pin at exactly 45 degrees counts as horizontal.
    bool horizontal = std::fabs(d.x) >= std::fabs(d.y);
    // Texts along a vertical pin read upwards, as in the editor.
    double text_angle = horizontal ? 0 : 90;
    Point middle{(outer.x + inner.x) / 2, (outer.y + inner.y) / 2};
    bool names_outside = symbol.pin_name_offset <= 0;
    // "~" stands for an empty name and is not drawn.
    bool show_name = !symbol.hide_pin_names && !pin.name.empty() && pin.name != "~";
    // "Above" the pin line in the text's own frame is up for horizontal pins and left for vertical ones.
    Point above = horizontal ? Point{0, -k_number_gap} : Point{-k_number_gap, 0};
    Point below = horizontal ? Point{0, k_number_gap} : Point{k_number_gap, 0};

    if (!symbol.hide_pin_numbers && !pin.number.empty()) {
        Point at{middle.x + above.x, middle.y + above.y};
        // The number normally sits above the line, bottom-aligned; when the names also go outside
        // they take that place and the number moves below, top-aligned.
        int v_align = 1;
        if (names_outside && show_name) {
            at = {middle.x + below.x, middle.y + below.y};
            v_align = -1;
        }
        std::string extra = "class=\"pin-number\"";
        if (mark_as_first) {
            extra += " font-weight=\"bold\"";
        }
        box.add(detail::text_box(pin.number, at, pin.number_size, text_angle, 0, v_align));
        out += detail::text_element(pin.number, at, pin.number_size, text_angle, 0, v_align, k_pin_number, extra);
    }
    if (show_name) {
        if (names_outside) {
            Point at{middle.x + above.x, middle.y + above.y};
            box.add(detail::text_box(pin.name, at, pin.name_size, text_angle, 0, 1));
            out +=
                detail::text_element(pin.name, at, pin.name_size, text_angle, 0, 1, k_pin_name, "class=\"pin-name\"");
        } else {
            Point at{inner.x + d.x * symbol.pin_name_offset, inner.y + d.y * symbol.pin_name_offset};
            // The name runs away from the pin, into the body.
            int h_align = horizontal ? (d.x > 0 ? -1 : 1) : (d.y < 0 ? -1 : 1);
            box.add(detail::text_box(pin.name, at, pin.name_size, text_angle, h_align, 0));
            out += detail::text_element(pin.name, at, pin.name_size, text_angle, h_align, 0, k_pin_name,
                                        "class=\"pin-name\"");
        }
    }
    return out;
}

std::string unit_letter(int unit) {
    // Spreadsheet-style letters: 1 is A, 26 is Z, 27 is AA, 28 is AB. For 27: 26 gives 'A' and
    // leaves 1, which gives another 'A'. Zero or negative units give "".
    std::string letters;
    while (unit > 0) {
        --unit;
        letters.insert(letters.begin(), static_cast<char>('A' + unit % 26));
        unit /= 26;
    }
    return letters;
}

bool in_unit(int item_unit, int item_style, int unit) {
    // Style 0 is shared and style 1 is the first body style; items in any other style are never
    // drawn.
    return (item_unit == 0 || item_unit == unit) && (item_style == 0 || item_style == 1);
}

struct DrawnUnit {
    std::string body;
    Box box;
};

// Shapes are emitted first so pins and texts draw over the filled body. hidden_pins is shared
// across calls, and entries are compared as "number name" text, so a hidden pin shared by every
// unit is listed once.
DrawnUnit draw_unit(const Symbol& symbol, int unit, bool multi_unit, std::vector<std::string>& hidden_pins) {
    DrawnUnit drawn;
    for (const Shape& shape : symbol.shapes) {
        if (in_unit(shape.unit, shape.body_style, unit)) {
            drawn.body += draw_shape(shape, drawn.box);
        }
    }
    // Pin 1 is marked once per unit that holds it; "A1" stands in on grid arrays without a "1".
    bool has_one = std::any_of(symbol.pins.begin(), symbol.pins.end(), [](const Pin& p) { return is_pin_one(p); });
    for (const Pin& pin : symbol.pins) {
        if (!in_unit(pin.unit, pin.body_style, unit)) {
            continue;
        }
        if (pin.hidden) {
            std::string entry = pin.number + (pin.name.empty() || pin.name == "~" ? "" : " " + pin.name);
            if (std::find(hidden_pins.begin(), hidden_pins.end(), entry) == hidden_pins.end()) {
                hidden_pins.push_back(entry);
            }
            continue;
        }
        bool first = has_one ? is_pin_one(pin) : pin.number == "A1";
        // Power symbols never get the pin 1 mark.
        drawn.body += draw_pin(symbol, pin, first && !symbol.power, drawn.box);
    }
    // The reference and value, as placed in the library.
    for (const Property& property : symbol.properties) {
        if (property.hidden || property.value.empty() || (property.key != "Reference" && property.key != "Value")) {
            continue;
        }
        std::string text = property.value;
        if (property.key == "Reference" && !symbol.power) {
            // A reference "U" becomes "U?" on a single-unit symbol and "U?B" for unit 2 of a
            // multi-unit one.
            text += "?" + (multi_unit ? unit_letter(unit) : "");
        }
        Point at = flip(property.at);
        drawn.box.add(detail::text_box(text, at, property.size, property.angle, property.h_align, property.v_align));
        drawn.body +=
            detail::text_element(text, at, property.size, property.angle, property.h_align, property.v_align, k_field,
                                 property.key == "Reference" ? "class=\"reference\"" : "class=\"value\"");
    }
    if (drawn.box.empty()) {
        // A unit with nothing visible still gets a real box at the origin, so the placement
        // arithmetic never meets the ±1e300 sentinels.
        drawn.box.add(0, 0);
    }
    return drawn;
}

}  // namespace

util::Result<std::string> symbol_svg(const Symbol& symbol, const SymbolSvgOptions& options) {
    std::vector<int> units = symbol.units();
    if (options.unit) {
        if (std::find(units.begin(), units.end(), *options.unit) == units.end()) {
            return util::Error("symbol " + symbol.name + " has no unit " + std::to_string(*options.unit) + " (it has " +
                               std::to_string(units.size()) + ")");
        }
        units = {*options.unit};
    }
    // Computed from all units, so a single requested unit of a multi-unit symbol still gets its
    // letter and label.
    bool multi_unit = symbol.units().size() > 1;

    // Draw each unit in its own axes, then place them left to right.
    std::vector<std::string> hidden_pins;
    std::string body;
    Box all;
    double x = 0;
    for (int unit : units) {
        DrawnUnit drawn = draw_unit(symbol, unit, multi_unit, hidden_pins);
        // Shifts each unit so its left edge lands on x. Unit A spanning -5..5 gets shift 5 and
        // lands at 0..10; the next x is 17.62, so unit B spanning -3..3 gets shift 20.62.
        double shift = x - drawn.box.min_x;
        body += "<g class=\"unit\" data-unit=\"" + std::to_string(unit) + "\" transform=\"translate(" + num(shift) +
                " 0)\">\n" + drawn.body;
        Box placed = drawn.box;
        placed.min_x += shift;
        placed.max_x += shift;
        if (multi_unit) {
            // The label is placed in the unit's own coordinates, 1.2 above its top and
            // bottom-aligned, because it sits inside the translated group; its box is therefore
            // shifted by hand, and only in x, as the translate only moves x.
            Point label{(drawn.box.min_x + drawn.box.max_x) / 2, drawn.box.min_y - 1.2};
            std::string text = "Unit " + unit_letter(unit);
            body += detail::text_element(text, label, 1.27, 0, 0, 1, k_note, "class=\"unit-label\"");
            Box label_box = detail::text_box(text, label, 1.27, 0, 0, 1);
            label_box.min_x += shift;
            label_box.max_x += shift;
            placed.add(label_box);
        }
        body += "</g>\n";
        all.add(placed);
        x = placed.max_x + k_unit_gap;
    }

    // Notes under the drawing: pins the symbol hides, then the caption.
    double y = all.max_y + 2.0;
    double left = all.min_x;
    // A power symbol's one hidden pin is the symbol itself; listing it says nothing.
    if (!hidden_pins.empty() && !symbol.power) {
        std::string note = "hidden pins: ";
        constexpr size_t k_listed = 8;
        for (size_t i = 0; i < hidden_pins.size() && i < k_listed; ++i) {
            note += (i == 0 ? "" : ", ") + hidden_pins[i];
        }
        if (hidden_pins.size() > k_listed) {
            note += " and " + std::to_string(hidden_pins.size() - k_listed) + " more";
        }
        body += detail::text_element(note, {left, y}, 1.0, 0, -1, 0, k_note, "class=\"hidden-pins\"");
        all.add(detail::text_box(note, {left, y}, 1.0, 0, -1, 0));
        y += 1.8;
    }
    if (!options.title.empty()) {
        body += detail::text_element(options.title, {left, y}, 1.27, 0, -1, 0, k_note, "class=\"title\"");
        all.add(detail::text_box(options.title, {left, y}, 1.27, 0, -1, 0));
    }

    // After the margin, the scale aims at 640 pixels on the longer side, clamped to 4–40 pixels
    // per unit: a 32-unit drawing gets 20 pixels per unit, a 2-unit one gets 40 (an 80-pixel
    // image).
    all.grow(k_margin);
    double largest = std::max(all.width(), all.height());
    double pixels = std::clamp(640.0 / std::max(largest, 1.0), 4.0, 40.0);
    std::string svg = detail::svg_open(all, pixels, "#ffffff");
    svg += body;
    svg += "</svg>\n";
    return svg;
}

}  // namespace kestrel::kicad
