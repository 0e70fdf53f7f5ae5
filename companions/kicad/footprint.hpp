#pragma once
// The footprint model: `(footprint ...)` files of KiCad 6 and later and the
// older `(module ...)` form. Coordinates are millimetres with y growing
// downwards, angles in degrees counter-clockwise as seen on screen.

#include <string>
#include <string_view>
#include <vector>

#include "kicad/geometry.hpp"
#include "kicad/sexpr.hpp"
#include "util/error.hpp"

namespace kestrel::kicad {

struct Drill {
    bool present = false;
    bool oval = false;
    double width = 0;   // the diameter for a round hole
    double height = 0;  // equal to width for a round hole
    Point offset;
};

struct Pad {
    std::string number;          // may be empty (mounting holes, some thermal pads)
    std::string type = "smd";    // smd, thru_hole, np_thru_hole, connect
    std::string shape = "rect";  // rect, circle, oval, roundrect, trapezoid, custom, chamfered_rect
    Point at;
    double angle = 0;
    double width = 0;
    double height = 0;
    Drill drill;
    std::vector<std::string> layers;  // as written, wildcards kept ("*.Cu")
    double roundrect_ratio = 0.25;    // corner radius over the smaller side
    double chamfer_ratio = 0;
    bool chamfer_top_left = false;
    bool chamfer_top_right = false;
    bool chamfer_bottom_left = false;
    bool chamfer_bottom_right = false;
    Point rect_delta;                   // trapezoid: change of the opposite sides' lengths
    std::string anchor_shape = "rect";  // custom pads: the anchor under the primitives
    std::vector<Shape> primitives;      // custom pads: shapes relative to the pad centre, unrotated

    // True when the pad lies on `layer` ("F.Cu"), honouring wildcards such as "*.Cu".
    bool on_layer(std::string_view layer) const;
};

struct Footprint {
    std::string name;
    bool legacy_module = false;  // written in the older (module ...) form
    long version = 0;            // 0 when the file gives none
    std::string layer = "F.Cu";
    std::string description;
    std::string tags;
    std::vector<Pad> pads;
    std::vector<Shape> shapes;  // lines, arcs, circles, polygons, rectangles, curves and texts
};

// Reads a footprint file. Fails with a one-line reason for text that does not
// parse or is not a footprint.
util::Result<Footprint> read_footprint(std::string_view text, const Limits& limits = {});

}  // namespace kestrel::kicad
