// Draws a footprint as SVG on a dark board background in the layer colours of
// a board editor's default theme, with each pad's number written on it.
// Footprint files already use screen axes (y down), so coordinates pass
// through unchanged; angles are counter-clockwise on screen, which SVG writes
// as negative rotations.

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
constexpr const char* k_background = "#001023";
constexpr const char* k_front_copper = "#c83434";
constexpr const char* k_back_copper = "#4d7fc4";
constexpr const char* k_through_copper = "#c2a138";
constexpr const char* k_hole = "#0a0a0a";
constexpr const char* k_hole_edge = "#d8d8d8";
constexpr const char* k_pad_number = "#ffffff";
constexpr const char* k_pin_one = "#ffffff";
constexpr const char* k_scale = "#e0e0e0";
// Stroke width in millimetres used when a shape gives none, so zero-width outlines still show.
constexpr double k_default_width = 0.1;

// Ties a layer name to its colour, and to whether its shapes go into the group drawn over the
// copper or the one under it.
struct LayerStyle {
    const char* layer;
    const char* colour;
    bool above_pads;  // drawn over the copper so thin outlines stay visible
};

// Drawing order, back to front; layers not listed are drawn first in grey.
constexpr LayerStyle k_layers[] = {
    {"B.Fab", "#585d84", false},     {"B.CrtYd", "#26e9ff", false},   {"B.SilkS", "#e8b2a7", false},
    {"Dwgs.User", "#c2c2c2", false}, {"Cmts.User", "#5994dc", false}, {"Eco1.User", "#b4dbd2", false},
    {"Eco2.User", "#d8c852", false}, {"Margin", "#ff26e2", false},    {"Edge.Cuts", "#d0d2cd", false},
    {"F.Fab", "#afafaf", false},     {"F.CrtYd", "#ff26e2", true},    {"F.SilkS", "#f2eda1", true},
};
// Colour for shapes on layers with no k_layers entry. Mask and paste layers are left out of that
// grey group entirely.
constexpr const char* k_other_layer = "#8c8c8c";

// Linear search of k_layers by exact name. Null means the layer gets the grey treatment. Callers
// canonicalise the name first.
const LayerStyle* style_of(std::string_view layer) {
    for (const LayerStyle& style : k_layers) {
        if (layer == style.layer) {
            return &style;
        }
    }
    return nullptr;
}

// Newer files spell some layers out ("F.Silkscreen", "F.Courtyard", "User.Drawings").
std::string canonical_layer(std::string_view layer) {
    // Maps the long layer names to the short ones k_layers uses: 'F.Courtyard' becomes 'F.CrtYd'.
    // Names not in the table come back unchanged.
    struct Alias {
        const char* from;
        const char* to;
    };
    constexpr Alias k_aliases[] = {
        {"F.Silkscreen", "F.SilkS"}, {"B.Silkscreen", "B.SilkS"},    {"F.Courtyard", "F.CrtYd"},
        {"B.Courtyard", "B.CrtYd"},  {"User.Drawings", "Dwgs.User"}, {"User.Comments", "Cmts.User"},
        {"User.Eco1", "Eco1.User"},  {"User.Eco2", "Eco2.User"},
    };
    for (const Alias& alias : k_aliases) {
        if (layer == alias.from) {
            return alias.to;
        }
    }
    return std::string(layer);
}

Point rotate(Point p, double degrees) {
    // Counter-clockwise on screen with y down.
    double r = -degrees * k_pi / 180;
    return {p.x * std::cos(r) - p.y * std::sin(r), p.x * std::sin(r) + p.y * std::cos(r)};
}

// Writes one graphic as an SVG element and grows box by its extent, including half the stroke. A
// non-positive width becomes the default stroke, or no stroke at all when force_fill is set. Text
// returns an empty string and leaves box untouched.
std::string shape_element(const Shape& shape, const std::string& colour, Box& box, bool force_fill = false) {
    double width = shape.width > 0 ? shape.width : (force_fill ? 0 : k_default_width);
    bool filled = force_fill || shape.fill != Fill::None;
    std::string paint = "fill=\"" + (filled ? colour : std::string("none")) + "\" stroke=\"" +
                        (width > 0 ? colour : std::string("none")) + "\" stroke-width=\"" + num(width) +
                        "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";
    double half = width / 2;
    switch (shape.kind) {
        case Shape::Kind::Polyline:
        case Shape::Kind::Polygon: {
            std::string points;
            for (const Point& p : shape.points) {
                box.add(p.x - half, p.y - half);
                box.add(p.x + half, p.y + half);
                points += num(p.x) + "," + num(p.y) + " ";
            }
            // A two-point polyline is written as a line element. Longer polylines, and every
            // polygon, list their points instead.
            if (shape.kind == Shape::Kind::Polyline && shape.points.size() == 2) {
                const Point& a = shape.points[0];
                const Point& b = shape.points[1];
                return "<line x1=\"" + num(a.x) + "\" y1=\"" + num(a.y) + "\" x2=\"" + num(b.x) + "\" y2=\"" +
                       num(b.y) + "\" " + paint + "/>\n";
            }
            const char* element = shape.kind == Shape::Kind::Polygon ? "polygon" : "polyline";
            return std::string("<") + element + " points=\"" + points + "\" " + paint + "/>\n";
        }
        case Shape::Kind::Rectangle: {
            const Point& a = shape.points[0];
            const Point& b = shape.points[1];
            // All four corner combinations pad the box by half the stroke, since either point may
            // be the larger one.
            box.add(a.x - half, a.y - half);
            box.add(b.x + half, b.y + half);
            box.add(a.x + half, a.y + half);
            box.add(b.x - half, b.y - half);
            // min and fabs accept corners in any order. For example, (2,3) and (0,1) give x 0, y
            // 1, width 2 and height 2.
            return "<rect x=\"" + num(std::min(a.x, b.x)) + "\" y=\"" + num(std::min(a.y, b.y)) + "\" width=\"" +
                   num(std::fabs(a.x - b.x)) + "\" height=\"" + num(std::fabs(a.y - b.y)) + "\" " + paint + "/>\n";
        }
        case Shape::Kind::Circle: {
            const Point& c = shape.points[0];
            box.add(c.x - shape.radius - half, c.y - shape.radius - half);
            box.add(c.x + shape.radius + half, c.y + shape.radius + half);
            return "<circle cx=\"" + num(c.x) + "\" cy=\"" + num(c.y) + "\" r=\"" + num(shape.radius) + "\" " + paint +
                   "/>\n";
        }
        case Shape::Kind::Arc: {
            // Arcs are always stroked and never filled, whatever fill or force_fill say. The box
            // grows by the three given points only.
            for (const Point& p : shape.points) {
                box.add(p);
            }
            return "<path d=\"" + detail::arc_path(shape.points[0], shape.points[1], shape.points[2]) +
                   "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" +
                   num(width > 0 ? width : k_default_width) + "\" stroke-linecap=\"round\"/>\n";
        }
        case Shape::Kind::Bezier: {
            // Four points: a start, then one cubic segment written as M x0 y0 C x1 y1 x2 y2 x3 y3.
            std::string d;
            for (size_t i = 0; i < 4; ++i) {
                box.add(shape.points[i]);
                d += (i == 0 ? "M" : i == 1 ? " C" : " ") + num(shape.points[i].x) + " " + num(shape.points[i].y);
            }
            return "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" +
                   num(width > 0 ? width : k_default_width) + "\"/>\n";
        }
        case Shape::Kind::Text:
            // Text is drawn separately by footprint_svg, so nothing is written here.
            return "";
    }
    return "";
}

// The outline of a rectangle with some corners cut off, centred on the origin.
std::vector<Point> chamfered_rect(const Pad& pad) {
    // Walks the corners clockwise on screen, starting at top left. A cut corner becomes two points
    // at distance c along its two edges, where c is the ratio times the smaller side. For example,
    // a 2 by 1 pad with ratio 0.25 has c = 0.25, so a cut top-left corner becomes (-1, -0.25) and
    // (-0.75, -0.5).
    double hw = pad.width / 2;
    double hh = pad.height / 2;
    double c = pad.chamfer_ratio * std::min(pad.width, pad.height);
    std::vector<Point> pts;
    auto corner = [&](bool cut, Point at, Point towards_prev, Point towards_next) {
        if (cut && c > 0) {
            pts.push_back({at.x + towards_prev.x * c, at.y + towards_prev.y * c});
            pts.push_back({at.x + towards_next.x * c, at.y + towards_next.y * c});
        } else {
            pts.push_back(at);
        }
    };
    corner(pad.chamfer_top_left, {-hw, -hh}, {0, 1}, {1, 0});
    corner(pad.chamfer_top_right, {hw, -hh}, {-1, 0}, {0, 1});
    corner(pad.chamfer_bottom_right, {hw, hh}, {0, -1}, {-1, 0});
    corner(pad.chamfer_bottom_left, {-hw, hh}, {1, 0}, {0, -1});
    return pts;
}

std::vector<Point> trapezoid(const Pad& pad) {
    double hw = pad.width / 2;
    double hh = pad.height / 2;
    double dx = pad.rect_delta.x / 2;
    double dy = pad.rect_delta.y / 2;
    // Corners run bottom-left, top-left, top-right, bottom-right. rect_delta.y lengthens the
    // bottom edge and shortens the top by its full amount; rect_delta.x does the same to the left
    // and right edges. For example, a 2 by 1 pad with delta (0, 0.4) has its bottom from -1.2 to
    // 1.2 and its top from -0.8 to 0.8.
    return {{-hw - dy, hh + dx}, {-hw + dy, -hh - dx}, {hw - dy, -hh + dx}, {hw + dy, hh - dx}};
}

std::string polygon(const std::vector<Point>& pts, const std::string& paint) {
    std::string points;
    for (const Point& p : pts) {
        points += num(p.x) + "," + num(p.y) + " ";
    }
    return "<polygon points=\"" + points + "\" " + paint + "/>\n";
}

// The pad's copper outline centred on the origin, unrotated, painted with `paint`.
std::string pad_shape(const Pad& pad, const std::string& shape, const std::string& paint) {
    double w = pad.width;
    double h = pad.height;
    // Chamfers take precedence over rect and roundrect, so a chamfered roundrect loses its
    // rounding.
    bool chamfered = pad.chamfer_ratio > 0 && (pad.chamfer_top_left || pad.chamfer_top_right ||
                                               pad.chamfer_bottom_left || pad.chamfer_bottom_right);
    if (chamfered && (shape == "roundrect" || shape == "rect" || shape == "chamfered_rect")) {
        return polygon(chamfered_rect(pad), paint);
    }
    if (shape == "circle") {
        // A circle uses half the width as its radius, whatever the height.
        return "<circle cx=\"0\" cy=\"0\" r=\"" + num(w / 2) + "\" " + paint + "/>\n";
    }
    if (shape == "trapezoid") {
        return polygon(trapezoid(pad), paint);
    }
    // Every remaining shape name, known or not, becomes a rect. rx is half the smaller side for an
    // oval and the ratio times the smaller side for a roundrect, else 0. For example, a 1 by 0.6
    // roundrect at ratio 0.25 gets rx 0.15.
    double radius = 0;
    if (shape == "oval") {
        radius = std::min(w, h) / 2;
    } else if (shape == "roundrect") {
        radius = pad.roundrect_ratio * std::min(w, h);
    }
    return "<rect x=\"" + num(-w / 2) + "\" y=\"" + num(-h / 2) + "\" width=\"" + num(w) + "\" height=\"" + num(h) +
           "\" rx=\"" + num(radius) + "\" " + paint + "/>\n";
}

// The pad's extent in footprint axes.
Box pad_box(const Pad& pad) {
    // Builds the unrotated extent from the size, the trapezoid corners and the primitives. It then
    // rotates the four box corners and offsets them by the pad position, so a rotated pad gets the
    // box around its rotated bounding box.
    Box local;
    double hw = pad.width / 2;
    double hh = pad.height / 2;
    local.add(-hw, -hh);
    local.add(hw, hh);
    if (pad.shape == "trapezoid") {
        for (const Point& p : trapezoid(pad)) {
            local.add(p);
        }
    }
    for (const Shape& primitive : pad.primitives) {
        // Only the growth of local is wanted; the returned element is thrown away.
        shape_element(primitive, "", local);
    }
    Box box;
    for (Point corner : {Point{local.min_x, local.min_y}, Point{local.max_x, local.min_y},
                         Point{local.min_x, local.max_y}, Point{local.max_x, local.max_y}}) {
        Point r = rotate(corner, pad.angle);
        box.add(pad.at.x + r.x, pad.at.y + r.y);
    }
    return box;
}

std::string pad_colour(const Pad& pad) {
    // Pads on both copper sides get the through colour. Pads on neither side, such as holes with
    // no copper layer, count as front.
    bool front = pad.on_layer("F.Cu");
    bool back = pad.on_layer("B.Cu");
    if (front && back) {
        return k_through_copper;
    }
    if (back) {
        return k_back_copper;
    }
    return k_front_copper;
}

std::string transform_of(const Pad& pad) {
    // Translate comes before rotate, so the pad turns about its own centre. The angle is negated
    // because SVG rotates clockwise on screen. Angles within 1e-9 of zero skip the rotate.
    std::string t = "translate(" + num(pad.at.x) + " " + num(pad.at.y) + ")";
    if (std::fabs(pad.angle) > 1e-9) {
        t += " rotate(" + num(-pad.angle) + ")";
    }
    return t;
}

std::string draw_pad_copper(const Pad& pad) {
    if (pad.type == "np_thru_hole") {
        return "";  // a bare hole: drawn with the holes
    }
    std::string colour = pad_colour(pad);
    std::string paint = "fill=\"" + colour + "\"";
    // The group carries the escaped pad number and the pad's transform, so everything inside is
    // drawn around the origin.
    std::string out = "<g class=\"pad\" data-pad=\"" + detail::xml_escape(pad.number) + "\" transform=\"" +
                      transform_of(pad) + "\">\n";
    if (pad.shape == "custom") {
        // The anchor shape comes first, then each primitive. Polygons and filled shapes are forced
        // solid; polylines are never forced and keep a stroke.
        out += pad_shape(pad, pad.anchor_shape, paint);
        // The primitives' extent is already counted by pad_box, so this box is discarded.
        Box ignored;
        for (const Shape& primitive : pad.primitives) {
            bool solid = primitive.fill != Fill::None || primitive.kind == Shape::Kind::Polygon;
            out += shape_element(primitive, colour, ignored, solid && primitive.kind != Shape::Kind::Polyline);
        }
    } else {
        out += pad_shape(pad, pad.shape, paint);
    }
    out += "</g>\n";
    return out;
}

std::string draw_hole(const Pad& pad) {
    // Every drilled hole is a dark rounded rectangle in the pad's frame, shifted by the drill
    // offset. An rx of half the smaller side makes a round hole a circle and an oval hole a slot.
    // Non-plated holes get a light edge of 4% of the drill width, at least 0.02 mm.
    if (!pad.drill.present) {
        return "";
    }
    std::string edge = pad.type == "np_thru_hole" ? " stroke=\"" + std::string(k_hole_edge) + "\" stroke-width=\"" +
                                                        num(std::max(0.02, pad.drill.width * 0.04)) + "\""
                                                  : "";
    std::string out = "<g class=\"hole\" transform=\"" + transform_of(pad) + "\">";
    double w = pad.drill.width;
    double h = pad.drill.oval ? pad.drill.height : w;
    Point o = pad.drill.offset;
    out += "<rect x=\"" + num(o.x - w / 2) + "\" y=\"" + num(o.y - h / 2) + "\" width=\"" + num(w) + "\" height=\"" +
           num(h) + "\" rx=\"" + num(std::min(w, h) / 2) + "\" fill=\"" + k_hole + "\"" + edge + "/>";
    out += "</g>\n";
    return out;
}

std::string draw_pad_number(const Pad& pad) {
    if (pad.number.empty()) {
        return "";
    }
    Box box = pad_box(pad);
    // The anchor alone for custom pads: their primitives often reach far out.
    double bw = box.width();
    double bh = box.height();
    // For custom pads the box shrinks toward the anchor size, but never below the x and y of the
    // pad size rotated by its angle.
    if (pad.shape == "custom") {
        Point r = rotate({pad.width, pad.height}, pad.angle);
        bw = std::max(std::fabs(r.x), pad.width > 0 ? std::min(bw, pad.width) : bw);
        bh = std::max(std::fabs(r.y), pad.height > 0 ? std::min(bh, pad.height) : bh);
    }
    if (pad.drill.present && pad.type != "np_thru_hole") {
        // Keep the number readable over the hole: let it use the whole pad.
        bw = std::max(bw, pad.drill.width);
    }
    double chars = std::max(1.0, detail::text_width(pad.number, 1.0));
    // flat is the smaller of 55% of the height and 85% of the width, split over the number's width
    // at size 1; upright swaps the two sides. For example, a number 2 units wide on a 1 by 3 pad
    // gives flat = min(1.65, 0.425) = 0.425 and upright = min(0.55, 1.275) = 0.55. Since 0.55
    // exceeds 0.53, the number is turned.
    double flat = std::min(0.55 * bh, 0.85 * bw / chars);
    double upright = std::min(0.55 * bw, 0.85 * bh / chars);
    // Turn the number only in a tall pad where it reads clearly larger that way.
    bool turn = bh > bw && upright > flat * 1.25;
    // Clamped to 0.05–2 mm so tiny pads still get a visible number and large ones no huge number.
    double size = std::clamp(turn ? upright : flat, 0.05, 2.0);
    Point centre{pad.at.x, pad.at.y};
    return detail::text_element(pad.number, centre, size, turn ? 90 : 0, 0, 0, k_pad_number,
                                "class=\"pad-number\" font-weight=\"bold\"");
}

std::string draw_pin_one_mark(const Pad& pad) {
    // Outlines the pad shape again in white with no fill. The ring width is 12% of the smaller
    // side, kept between 0.03 and 0.2 mm. Custom pads are outlined by their anchor only.
    double ring = std::clamp(std::min(pad.width, pad.height) * 0.12, 0.03, 0.2);
    std::string paint = "fill=\"none\" stroke=\"" + std::string(k_pin_one) + "\" stroke-width=\"" + num(ring) + "\"";
    std::string shape = pad.shape == "custom" ? pad.anchor_shape : pad.shape;
    return "<g class=\"pin-one\" transform=\"" + transform_of(pad) + "\">\n" + pad_shape(pad, shape, paint) + "</g>\n";
}

bool is_field_text(const Shape& text) {
    // True for texts whose field is reference or value in either capitalisation, or whose text
    // holds the ${REFERENCE} or ${VALUE} placeholder.
    constexpr std::string_view k_fields[] = {"reference", "value", "Reference", "Value"};
    if (std::find(std::begin(k_fields), std::end(k_fields), text.field) != std::end(k_fields)) {
        return true;
    }
    return text.text.find("${REFERENCE}") != std::string::npos || text.text.find("${VALUE}") != std::string::npos;
}

double nice_length(double at_most) {
    // Returns the largest step not above at_most, or 0.1 when at_most is below every step. For
    // example, 3.7 gives 2 and 0.05 gives 0.1.
    constexpr double k_steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500};
    double best = k_steps[0];
    for (double step : k_steps) {
        if (step <= at_most) {
            best = step;
        }
    }
    return best;
}

}  // namespace

std::string footprint_svg(const Footprint& fp, const FootprintSvgOptions& options) {
    Box box;
    std::string under;   // graphics below the copper
    std::string over;    // graphics above it
    std::string others;  // layers without a style, drawn first
    // Shapes are gathered layer by layer in k_layers order, so later layers paint over earlier
    // ones. The whole shape list is scanned once per styled layer.
    for (const LayerStyle& style : k_layers) {
        std::string& target = style.above_pads ? over : under;
        for (const Shape& shape : fp.shapes) {
            if (canonical_layer(shape.layer) != style.layer) {
                continue;
            }
            if (shape.kind == Shape::Kind::Text) {
                // The reference and value say nothing about the land pattern, and the
                // caption already names the footprint.
                if (shape.hidden || shape.text.empty() || is_field_text(shape)) {
                    continue;
                }
                const std::string& text = shape.text;
                // points[0] is the text anchor. Adding the text box keeps the text inside the
                // view.
                Point at = shape.points[0];
                box.add(detail::text_box(text, at, shape.text_size, shape.angle, shape.h_align, shape.v_align));
                target += detail::text_element(text, at, shape.text_size, shape.angle, shape.h_align, shape.v_align,
                                               style.colour, "data-layer=\"" + std::string(style.layer) + "\"");
                continue;
            }
            target += shape_element(shape, style.colour, box);
        }
    }
    for (const Shape& shape : fp.shapes) {
        // Shapes on unstyled layers go grey into others. Texts and mask or paste shapes on such
        // layers are not drawn at all.
        std::string layer = canonical_layer(shape.layer);
        if (style_of(layer) != nullptr || shape.kind == Shape::Kind::Text || layer.ends_with(".Mask") ||
            layer.ends_with(".Paste")) {
            continue;
        }
        others += shape_element(shape, k_other_layer, box);
    }

    std::string copper;
    std::string holes;
    std::string numbers;
    std::string pin_one;
    // Back-only pads first, so front copper covers them where they overlap.
    std::vector<const Pad*> order;
    for (const Pad& pad : fp.pads) {
        if (!pad.on_layer("F.Cu") && pad.on_layer("B.Cu")) {
            order.push_back(&pad);
        }
    }
    for (const Pad& pad : fp.pads) {
        if (pad.on_layer("F.Cu") || !pad.on_layer("B.Cu")) {
            order.push_back(&pad);
        }
    }
    // Pin one is the pad numbered 1, or A1 when no pad is 1. When neither exists, no mark is
    // drawn.
    bool has_one = std::any_of(fp.pads.begin(), fp.pads.end(), [](const Pad& p) { return p.number == "1"; });
    std::string first_number = has_one ? "1" : "A1";
    bool marked = false;
    // A back pad under a front pad (board-edge connectors) would scramble the
    // front pad's number: the drawing is the top view, so the front number wins.
    std::vector<Box> front_boxes;
    for (const Pad& pad : fp.pads) {
        if (pad.on_layer("F.Cu")) {
            front_boxes.push_back(pad_box(pad));
        }
    }
    // A pad not on front copper counts as covered when its centre lies within any front pad's box.
    // Its number is skipped, but its copper is still drawn.
    auto covered = [&](const Pad& pad) {
        if (pad.on_layer("F.Cu")) {
            return false;
        }
        return std::any_of(front_boxes.begin(), front_boxes.end(), [&](const Box& b) {
            return pad.at.x >= b.min_x && pad.at.x <= b.max_x && pad.at.y >= b.min_y && pad.at.y <= b.max_y;
        });
    };
    // Each pad in draw order adds its box, copper and hole. The strings keep that order inside
    // each group.
    for (const Pad* pad : order) {
        box.add(pad_box(*pad));
        copper += draw_pad_copper(*pad);
        holes += draw_hole(*pad);
        if (!covered(*pad)) {
            numbers += draw_pad_number(*pad);
        }
        // One mark, on the first pad so numbered (several pads may share a number).
        if (!marked && pad->number == first_number) {
            pin_one += draw_pin_one_mark(*pad);
            marked = true;
        }
    }

    // An empty footprint still gets a 2 by 2 mm view around the origin.
    if (box.empty()) {
        box.add(-1, -1);
        box.add(1, 1);
    }
    // Sizes scale with the larger side, taken as at least 1 mm. For example, a 20 mm footprint
    // gets a 1.2 mm margin and a 0.9 mm caption.
    double largest = std::max({box.width(), box.height(), 1.0});
    double margin = std::max(0.5, largest * 0.06);
    double caption = std::clamp(largest * 0.045, 0.05, 3.0);

    // The scale bar sits under the drawing, at the left.
    std::string scale;
    // The bar is the nice length within 30% of the drawing width. For example, a footprint 10 mm
    // wide gets a 2 mm bar.
    double length = nice_length(std::max(box.width(), 1.0) * 0.3);
    double bar_y = box.max_y + margin + caption * 0.6;
    double left = box.min_x;
    double tick = caption * 0.4;
    double stroke = caption * 0.12;
    scale += "<g class=\"scale-bar\" data-length-mm=\"" + num(length) + "\" stroke=\"" + k_scale +
             "\" stroke-width=\"" + num(stroke) + "\">";
    scale += "<line x1=\"" + num(left) + "\" y1=\"" + num(bar_y) + "\" x2=\"" + num(left + length) + "\" y2=\"" +
             num(bar_y) + "\"/>";
    scale += "<line x1=\"" + num(left) + "\" y1=\"" + num(bar_y - tick) + "\" x2=\"" + num(left) + "\" y2=\"" +
             num(bar_y + tick) + "\"/>";
    scale += "<line x1=\"" + num(left + length) + "\" y1=\"" + num(bar_y - tick) + "\" x2=\"" + num(left + length) +
             "\" y2=\"" + num(bar_y + tick) + "\"/></g>\n";
    std::string label = num(length) + " mm";
    Point label_at{left + length + caption * 0.6, bar_y};
    scale += detail::text_element(label, label_at, caption, 0, -1, 0, k_scale, "class=\"scale-label\"");
    // extent starts from the drawing box and adds the label, the tick ends and the title so the
    // frame takes them all in. box itself stays as the reference for the bar position.
    Box extent = box;
    extent.add(detail::text_box(label, label_at, caption, 0, -1, 0));
    extent.add(left, bar_y + tick);
    if (!options.title.empty()) {
        Point title_at{left, bar_y + caption * 1.8};
        scale += detail::text_element(options.title, title_at, caption, 0, -1, 0, k_scale, "class=\"title\"");
        extent.add(detail::text_box(options.title, title_at, caption, 0, -1, 0));
    }

    extent.grow(margin);
    // Pixels per millimetre aim at about 640 pixels for the larger side, kept between 8 and 400.
    // For example, a 10 mm extent gives 64.
    double pixels = std::clamp(640.0 / std::max({extent.width(), extent.height(), 0.5}), 8.0, 400.0);
    std::string svg = detail::svg_open(extent, pixels, k_background);
    // Append order sets the stacking: unstyled layers, graphics under the pads, copper, holes,
    // graphics over the pads, the pin-one ring, numbers, and last the scale and title.
    svg += others;
    svg += under;
    svg += copper;
    svg += holes;
    svg += over;
    svg += pin_one;
    svg += numbers;
    svg += scale;
    svg += "</svg>\n";
    return svg;
}

}  // namespace kestrel::kicad
