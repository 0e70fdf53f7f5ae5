/*
 * Turns parsed S-expression nodes into the shared geometry. Small lookups pull a point, number or
 * word out of a named child list, and read_shape uses them to fill one Shape from a symbol or
 * footprint graphic item. read_shape strips the fp_/gr_ prefix, reads stroke width, fill and layer
 * for every kind, then branches on the item's head. Arcs in any of the three file forms come out
 * as start, a point on the arc, and end. On a false return the Shape may already hold the width,
 * fill and layer written before the branch.
 */
#include "kicad/read_common.hpp"

#include <cmath>
#include <numbers>

namespace kestrel::kicad::detail {
namespace {

constexpr double k_pi = std::numbers::pi;

double distance(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// `p` turned by `degrees` about `centre`, in the file's own axes.
Point rotate_about(Point p, Point centre, double degrees) {
    // A standard rotation matrix: with y up, a positive angle turns counter-clockwise. Example:
    // (1,0) about (0,0) by 90 gives about (0,1), because cos of pi/2 in doubles is not exactly 0.
    double r = degrees * k_pi / 180.0;
    double dx = p.x - centre.x;
    double dy = p.y - centre.y;
    return {centre.x + dx * std::cos(r) - dy * std::sin(r), centre.y + dx * std::sin(r) + dy * std::cos(r)};
}

// The point halfway along the shorter arc of the circle through a and b.
Point minor_arc_middle(Point centre, Point a, Point b, double radius) {
    // The chord's midpoint, taken relative to the centre, lies on the bisector on the side of the
    // shorter arc, so scaling it to `radius` lands on that arc. Example: centre (0,0), a (1,0), b
    // (0,1), radius 1: m is (0.5,0.5), len is about 0.707, and the result is about (0.707,0.707).
    Point m{(a.x + b.x) / 2 - centre.x, (a.y + b.y) / 2 - centre.y};
    double len = std::hypot(m.x, m.y);
    // When a and b are opposite ends of a diameter, the chord's midpoint is the centre and has no
    // direction. The threshold catches that before len is used as a divisor.
    if (len < 1e-9) {
        // A half circle: go a quarter turn from a.
        return rotate_about(a, centre, 90);
    }
    return {centre.x + m.x / len * radius, centre.y + m.y / len * radius};
}

}  // namespace

std::optional<Point> point_in(const Node& node, std::string_view key) {
    // Only the first child with this head is read. The numbers come from positions 1 and 2, so (at
    // x y angle) also gives a point and its third value is ignored.
    const Node* list = node.find(key);
    if (list == nullptr) {
        return std::nullopt;
    }
    std::optional<double> x = list->number_at(1);
    std::optional<double> y = list->number_at(2);
    if (!x || !y) {
        return std::nullopt;
    }
    return Point{*x, *y};
}

std::optional<double> number_in(const Node& node, std::string_view key, size_t index) {
    const Node* list = node.find(key);
    return list == nullptr ? std::nullopt : list->number_at(index);
}

std::optional<std::string> text_in(const Node& node, std::string_view key) {
    const Node* list = node.find(key);
    return list == nullptr ? std::nullopt : list->text_at(1);
}

std::vector<Point> points_in(const Node& node) {
    std::vector<Point> points;
    const Node* pts = node.find("pts");
    if (pts == nullptr) {
        return points;
    }
    // (xy ...) entries with a missing or non-numeric coordinate are dropped, so the result can be
    // shorter than the list in the file, or empty.
    for (const Node& xy : pts->children) {
        if (!xy.is("xy")) {
            continue;  // (arc ...) segments of a polygon are left out
        }
        std::optional<double> x = xy.number_at(1);
        std::optional<double> y = xy.number_at(2);
        if (x && y) {
            points.push_back({*x, *y});
        }
    }
    return points;
}

// The (stroke (width w)) form wins when it holds a number. A zero, negative or absent width
// becomes 0, which Shape treats as the renderer's default; for example, (width -0.1) yields 0.
double stroke_width(const Node& node) {
    std::optional<double> width;
    if (const Node* stroke = node.find("stroke")) {
        width = number_in(*stroke, "width");
    }
    if (!width) {
        width = number_in(node, "width");
    }
    return width && *width > 0 ? *width : 0;
}

Fill fill_of(const Node& node) {
    const Node* fill = node.find("fill");
    if (fill == nullptr) {
        return Fill::None;
    }
    // The symbol form (fill (type x)) is tried first. Any word not matched below, such as none,
    // gives Fill::None.
    std::optional<std::string> type = text_in(*fill, "type");
    if (!type) {
        type = fill->text_at(1);  // footprint form: (fill yes) / (fill solid)
    }
    if (!type) {
        return Fill::None;
    }
    if (*type == "outline" || *type == "yes" || *type == "solid") {
        return Fill::Outline;
    }
    if (*type == "background") {
        return Fill::Background;
    }
    return Fill::None;
}

void read_effects(const Node& node, Shape& text) {
    const Node* effects = node.find("effects");
    if (effects == nullptr) {
        return;
    }
    if (const Node* font = effects->find("font")) {
        // number_in reads index 1, the height of (size h w). A non-positive size keeps the default
        // 1.27.
        if (std::optional<double> size = number_in(*font, "size")) {
            if (*size > 0) {
                text.text_size = *size;
            }
        }
    }
    if (const Node* justify = effects->find("justify")) {
        // Words are read in order, and a later word on the same axis wins. Words other than the
        // four below are ignored, and an axis not named keeps its previous value.
        for (size_t i = 1; i < justify->children.size(); ++i) {
            const std::string& word = justify->children[i].text;
            if (word == "left") {
                text.h_align = -1;
            } else if (word == "right") {
                text.h_align = 1;
            } else if (word == "top") {
                text.v_align = -1;
            } else if (word == "bottom") {
                text.v_align = 1;
            }
        }
    }
    // hide counts either as a bare word inside effects or as a (hide) or (hide yes) list. hidden
    // is only ever set here, never cleared.
    if (effects->flag_or_yes("hide")) {
        text.hidden = true;
    }
}

bool read_shape(const Node& node, Shape& shape) {
    std::string_view head = node.head();
    // Footprint items carry a prefix: fp_line, gr_line (custom pad primitives).
    if (head.starts_with("fp_") || head.starts_with("gr_")) {
        // Example: fp_line becomes line and gr_poly becomes poly, so the branches below serve both
        // models.
        head.remove_prefix(3);
    }
    shape.width = stroke_width(node);
    shape.fill = fill_of(node);
    if (std::optional<std::string> layer = text_in(node, "layer")) {
        shape.layer = *layer;
    }

    if (head == "line") {
        std::optional<Point> start = point_in(node, "start");
        std::optional<Point> end = point_in(node, "end");
        if (!start || !end) {
            return false;
        }
        shape.kind = Shape::Kind::Polyline;
        shape.points = {*start, *end};
        return true;
    }
    // A single point is accepted; only an empty point list, or one that is entirely malformed, is
    // refused.
    if (head == "polyline" || head == "poly") {
        shape.points = points_in(node);
        if (shape.points.empty()) {
            return false;
        }
        shape.kind = head == "poly" ? Shape::Kind::Polygon : Shape::Kind::Polyline;
        return true;
    }
    if (head == "rectangle" || head == "rect") {
        std::optional<Point> start = point_in(node, "start");
        std::optional<Point> end = point_in(node, "end");
        if (!start || !end) {
            return false;
        }
        shape.kind = Shape::Kind::Rectangle;
        shape.points = {*start, *end};
        return true;
    }
    if (head == "circle") {
        std::optional<Point> centre = point_in(node, "center");
        if (!centre) {
            return false;
        }
        // Example of the fallback: center (0,0) and end (3,4) give radius 5. The fabs below turns
        // a negative written radius positive.
        std::optional<double> radius = number_in(node, "radius");
        if (!radius) {
            // Footprints give a point on the circle instead.
            std::optional<Point> end = point_in(node, "end");
            if (!end) {
                return false;
            }
            radius = distance(*centre, *end);
        }
        shape.kind = Shape::Kind::Circle;
        shape.points = {*centre};
        shape.radius = std::fabs(*radius);
        return true;
    }
    if (head == "arc") {
        std::optional<Point> start = point_in(node, "start");
        std::optional<Point> mid = point_in(node, "mid");
        std::optional<Point> end = point_in(node, "end");
        // The three-point form is checked first, so it wins even when the older keys are also
        // present.
        if (start && mid && end) {
            shape.kind = Shape::Kind::Arc;
            shape.points = {*start, *mid, *end};
            return true;
        }
        std::optional<double> sweep = number_in(node, "angle");
        if (start && end && sweep) {
            // The older footprint form: (start centre) (end first point) (angle sweep).
            Point centre = *start;
            Point first = *end;
            shape.kind = Shape::Kind::Arc;
            // The middle is turned by half the sweep, so it lies on the drawn arc. Example: centre
            // (0,0), first (1,0) and sweep 90 give a middle of about (0.707,0.707) and an end of
            // about (0,1).
            shape.points = {first, rotate_about(first, centre, *sweep / 2), rotate_about(first, centre, *sweep)};
            return true;
        }
        const Node* radius = node.find("radius");
        if (start && end && radius != nullptr) {
            // The early symbol form: (radius (at centre) (length r) (angles a b)).
            std::optional<Point> centre = point_in(*radius, "at");
            std::optional<double> length = number_in(*radius, "length");
            if (!centre || !length) {
                return false;
            }
            shape.kind = Shape::Kind::Arc;
            // Only start and end come from the file here, so the middle is always taken on the
            // shorter arc between them.
            shape.points = {*start, minor_arc_middle(*centre, *start, *end, std::fabs(*length)), *end};
            return true;
        }
        return false;
    }
    if (head == "bezier" || head == "curve") {
        shape.points = points_in(node);
        if (shape.points.size() != 4) {
            return false;
        }
        shape.kind = Shape::Kind::Bezier;
        return true;
    }
    if (head == "text") {
        // Symbols: (text "t" (at x y a) ...); footprints: (fp_text kind "t" (at x y a) ...).
        size_t index =
            node.children.size() > 2 && node.children[1].kind == Node::Kind::Atom && node.children[2].is_atom() ? 2 : 1;
        // Index 2 is used only when child 1 has kind Atom (quoted strings are parsed as String)
        // and child 2 passes is_atom. So (fp_text reference "R1" ...) reads "R1" with field
        // reference, while (text "t" ...) reads "t" at index 1.
        std::optional<std::string> text = node.text_at(index);
        const Node* at = node.find("at");
        if (!text || at == nullptr) {
            return false;
        }
        std::optional<double> x = at->number_at(1);
        std::optional<double> y = at->number_at(2);
        if (!x || !y) {
            return false;
        }
        shape.kind = Shape::Kind::Text;
        shape.text = *text;
        if (index == 2) {
            shape.field = node.children[1].text;
        }
        shape.points = {{*x, *y}};
        shape.angle = at->number_at(3).value_or(0);
        read_effects(node, shape);
        if (node.flag_or_yes("hide")) {
            shape.hidden = true;
        }
        return true;
    }
    return false;
}

}  // namespace kestrel::kicad::detail
