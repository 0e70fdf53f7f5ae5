#pragma once
// Plain geometry shared by the symbol and footprint models.

#include <string>
#include <vector>

namespace kestrel::kicad {

struct Point {
    double x = 0;
    double y = 0;
};

enum class Fill {
    None,        // outline only
    Outline,     // filled with the stroke colour
    Background,  // filled with the body colour
};

// One drawn item of a symbol or footprint. Coordinates are the file's own:
// millimetres, y up for symbols and y down for footprints.
struct Shape {
    enum class Kind {
        Polyline,   // open path through `points`
        Polygon,    // closed path through `points`
        Rectangle,  // corners points[0] and points[1]
        Circle,     // centre points[0], `radius`
        Arc,        // points[0] start, points[1] a point on the arc, points[2] end
        Bezier,     // cubic curve through points[0..3]
        Text,       // `text` anchored at points[0]
    };

    Kind kind = Kind::Polyline;
    std::vector<Point> points;
    double radius = 0;
    double width = 0;  // stroke width; 0 means the renderer's default
    Fill fill = Fill::None;

    // Text only.
    std::string text;
    double text_size = 1.27;  // character height
    double angle = 0;         // degrees, counter-clockwise as seen on screen
    int h_align = 0;          // -1 left, 0 centre, 1 right
    int v_align = 0;          // -1 top, 0 centre, 1 bottom
    bool hidden = false;
    std::string field;  // footprint texts: "reference", "value", "user", or the key of a (property ...)

    std::string layer;   // footprints: the layer name ("F.SilkS"); symbols: empty
    int unit = 0;        // symbols: 0 for every unit
    int body_style = 0;  // symbols: 0 for every body style
};

}  // namespace kestrel::kicad
