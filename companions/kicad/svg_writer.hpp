#pragma once
// A small SVG text builder and the geometry the two drawings share (private to
// the library).

#include <string>
#include <string_view>
#include <vector>

#include "kicad/geometry.hpp"

namespace kestrel::kicad::detail {

// An axis-aligned bounding box that starts empty.
struct Box {
    double min_x = 1e300;
    double min_y = 1e300;
    double max_x = -1e300;
    double max_y = -1e300;

    bool empty() const { return min_x > max_x; }
    void add(double x, double y);
    void add(Point p) { add(p.x, p.y); }
    void add(const Box& other);
    void grow(double by);
    double width() const { return empty() ? 0 : max_x - min_x; }
    double height() const { return empty() ? 0 : max_y - min_y; }
};

// A number as SVG wants it: at most four decimals, no trailing zeros.
std::string num(double value);

// Text made safe for an XML text node or attribute; invalid UTF-8 and control
// characters become U+FFFD.
std::string xml_escape(std::string_view text);

// A circle through three points, for drawing arcs given by start, middle and end.
struct ArcGeometry {
    bool valid = false;  // false when the points are collinear or coincide
    Point centre;
    double radius = 0;
    double start_angle = 0;  // radians, in the drawing's axes
    double sweep = 0;        // signed radians from start to end through the middle
};
ArcGeometry arc_through(Point start, Point middle, Point end);

// The SVG path data of an arc (as seen in axes where y grows downwards).
std::string arc_path(Point start, Point middle, Point end);

// Approximate width of a line of text in the drawing font.
double text_width(std::string_view text, double size);

// A <text> element; `text` may mark overbars as ~{...}.
std::string text_element(std::string_view text, Point at, double size, double angle, int h_align, int v_align,
                         std::string_view fill, std::string_view extra = "");

// Bounding box of a text element placed like text_element() places it.
Box text_box(std::string_view text, Point at, double size, double angle, int h_align, int v_align);

// The opening <svg> element for a view box, scaled to a readable pixel size.
std::string svg_open(const Box& view, double pixels_per_unit, std::string_view background);

}  // namespace kestrel::kicad::detail
