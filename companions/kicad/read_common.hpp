#pragma once
// Helpers shared by the symbol and footprint readers (private to the library).

#include <optional>
#include <string>

#include "kicad/geometry.hpp"
#include "kicad/sexpr.hpp"

namespace kestrel::kicad::detail {

// The point in a child list such as (at x y) or (start x y); nullopt when absent
// or not two numbers.
std::optional<Point> point_in(const Node& node, std::string_view key);
// The number at `index` of the child list `key`, e.g. (length 2.54); nullopt when absent.
std::optional<double> number_in(const Node& node, std::string_view key, size_t index = 1);
// The atom at position 1 of the child list `key`, e.g. (layer "F.Cu").
std::optional<std::string> text_in(const Node& node, std::string_view key);
// Every (xy x y) of a (pts ...) child list.
std::vector<Point> points_in(const Node& node);
// The stroke width: (stroke (width w)) or the older (width w).
double stroke_width(const Node& node);
// (fill (type none|outline|background)), or the footprint forms (fill yes|solid|none).
Fill fill_of(const Node& node);
// Reads (effects (font (size h w)) (justify ...) hide) into a text shape.
void read_effects(const Node& node, Shape& text);
// Reads one graphic item (arc, circle, rectangle, polyline, bezier, text, and the
// footprint fp_/gr_ forms) into `shape`; false for anything else.
bool read_shape(const Node& node, Shape& shape);

}  // namespace kestrel::kicad::detail
