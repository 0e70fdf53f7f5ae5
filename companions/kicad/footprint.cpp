/*
 * Turns a parsed S-expression footprint into the Footprint model. read_footprint refuses the
 * legacy text library up front, parses the text, accepts either a footprint or a module root, and
 * reads the version, layer, description and tags. It then walks the root's list children: pads go
 * through read_pad, which uses read_drill for holes; property entries become text shapes; and fp_
 * graphics go through the shared shape reader. Everything else is skipped. A pad or property
 * missing a required part is dropped on its own instead of failing the whole file.
 */
#include "kicad/footprint.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "kicad/read_common.hpp"

namespace kestrel::kicad {
namespace {

using detail::number_in;
using detail::point_in;
using detail::text_in;
using util::Error;

Drill read_drill(const Node& node) {
    // (drill d), (drill oval w h), each optionally followed by (offset x y).
    Drill drill;
    // index points at the first number: 1 for a round hole, or 2 when the oval keyword takes slot
    // 1.
    size_t index = 1;
    if (node.text_at(1) == std::optional<std::string>("oval")) {
        drill.oval = true;
        index = 2;
    }
    std::optional<double> width = node.number_at(index);
    if (!width) {
        return drill;  // (drill (offset ...)) only: no hole, as SMD pads with an offset write it
    }
    // A zero or negative width leaves present false but keeps the magnitude. For example, (drill
    // oval 1.2 0.8) gives width 1.2 and height 0.8, and (drill 0.8) gives 0.8 by 0.8.
    drill.present = *width > 0;
    drill.width = std::fabs(*width);
    // A missing height takes the width. A round hole is then forced to equal sides whatever its
    // second number says.
    drill.height = std::fabs(node.number_at(index + 1).value_or(*width));
    if (!drill.oval) {
        drill.height = drill.width;
    }
    if (std::optional<Point> offset = point_in(node, "offset")) {
        drill.offset = *offset;
    }
    return drill;
}

std::optional<Pad> read_pad(const Node& node) {
    // (pad "1" smd roundrect (at x y [angle]) (size w h) (layers ...) ...)
    Pad pad;
    // An empty number is kept for unnumbered pads such as mounting holes.
    pad.number = node.text_at(1).value_or("");
    std::optional<std::string> type = node.text_at(2);
    std::optional<std::string> shape = node.text_at(3);
    const Node* at = node.find("at");
    // Type, shape and both position numbers are required. Without them the pad is dropped, and
    // read_footprint simply skips it.
    if (!type || !shape || at == nullptr || !at->number_at(1) || !at->number_at(2)) {
        return std::nullopt;
    }
    pad.type = *type;
    pad.shape = *shape;
    pad.at = {*at->number_at(1), *at->number_at(2)};
    pad.angle = at->number_at(3).value_or(0);
    // Without a size node, the width and height stay zero.
    if (std::optional<Point> size = point_in(node, "size")) {
        pad.width = std::fabs(size->x);
        pad.height = std::fabs(size->y);
    }
    if (const Node* drill = node.find("drill")) {
        pad.drill = read_drill(*drill);
    }
    if (const Node* layers = node.find("layers")) {
        // Starts at 1 to skip the head word. Nested lists inside layers are ignored.
        for (size_t i = 1; i < layers->children.size(); ++i) {
            if (layers->children[i].is_atom()) {
                pad.layers.push_back(layers->children[i].text);
            }
        }
    }
    // Both ratios are clamped to [0, 0.5], so 0.7 reads as 0.5 and a corner never takes more than
    // half the smaller side.
    if (std::optional<double> ratio = number_in(node, "roundrect_rratio")) {
        pad.roundrect_ratio = std::clamp(*ratio, 0.0, 0.5);
    }
    if (std::optional<double> ratio = number_in(node, "chamfer_ratio")) {
        pad.chamfer_ratio = std::clamp(*ratio, 0.0, 0.5);
    }
    if (const Node* chamfer = node.find("chamfer")) {
        pad.chamfer_top_left = chamfer->has_flag("top_left");
        pad.chamfer_top_right = chamfer->has_flag("top_right");
        pad.chamfer_bottom_left = chamfer->has_flag("bottom_left");
        pad.chamfer_bottom_right = chamfer->has_flag("bottom_right");
    }
    if (std::optional<Point> delta = point_in(node, "rect_delta")) {
        pad.rect_delta = *delta;
    }
    if (const Node* options = node.find("options")) {
        if (std::optional<std::string> anchor = text_in(*options, "anchor")) {
            pad.anchor_shape = *anchor;
        }
    }
    if (const Node* primitives = node.find("primitives")) {
        // Children that are atoms, or that the shape reader rejects, are skipped. The rest keep
        // their file order.
        for (const Node& item : primitives->children) {
            Shape shape;
            if (item.is_list() && detail::read_shape(item, shape)) {
                // A primitive without a fill flag is still copper: polygons are solid.
                if (shape.kind == Shape::Kind::Polygon && !item.find("fill")) {
                    shape.fill = Fill::Outline;
                }
                pad.primitives.push_back(std::move(shape));
            }
        }
    }
    return pad;
}

// Newer footprints write the reference and value as (property "Reference" "REF**" (at ...) (layer ...)).
std::optional<Shape> read_property_text(const Node& node) {
    // Slot 1 is the property name, kept as field, and slot 2 is its value. The entry is dropped
    // when it lacks a value, a two-number position or a layer.
    std::optional<std::string> value = node.text_at(2);
    const Node* at = node.find("at");
    std::optional<std::string> layer = text_in(node, "layer");
    if (!value || at == nullptr || !layer || !at->number_at(1) || !at->number_at(2)) {
        return std::nullopt;
    }
    Shape shape;
    shape.kind = Shape::Kind::Text;
    shape.text = *value;
    shape.field = node.text_at(1).value_or("");
    shape.points = {{*at->number_at(1), *at->number_at(2)}};
    shape.angle = at->number_at(3).value_or(0);
    shape.layer = *layer;
    detail::read_effects(node, shape);
    // hidden is only ever set here, never cleared, so a value already set by read_effects stays.
    if (node.flag_or_yes("hide")) {
        shape.hidden = true;
    }
    return shape;
}

}  // namespace

// Checks each written layer against the asked one. It matches on an exact name, or on '*' plus a
// suffix equal to everything from the asked layer's first dot. It also matches on 'F&B' plus that
// suffix when the asked layer starts with F. or B. For example, asking 'B.Cu' against '*.Cu'
// compares '.Cu' with '.Cu' and matches. 'In1.Cu' matches '*.Cu' but not 'F&B.Cu'.
bool Pad::on_layer(std::string_view layer) const {
    for (const std::string& l : layers) {
        if (l == layer) {
            return true;
        }
        // "*.Cu" matches "F.Cu" and "B.Cu"; "F&B.Cu" matches both sides.
        size_t dot = layer.find('.');
        if (dot != std::string_view::npos) {
            std::string_view suffix = layer.substr(dot);
            if (l.size() > 1 && l[0] == '*' && std::string_view(l).substr(1) == suffix) {
                return true;
            }
            if (std::string_view(l).starts_with("F&B") && std::string_view(l).substr(3) == suffix &&
                (layer.starts_with("F.") || layer.starts_with("B."))) {
                return true;
            }
        }
    }
    return false;
}

util::Result<Footprint> read_footprint(std::string_view text, const Limits& limits) {
    // The old text library is recognised by its header and refused before any parsing.
    if (text.starts_with("PCBNEW-LibModule")) {
        return Error("a KiCad 4 legacy footprint library (.mod); only the S-expression format is read");
    }
    util::Result<Node> parsed = parse_sexpr(text, limits);
    if (!parsed) {
        return std::move(parsed).error();
    }
    const Node& root = *parsed;
    Footprint fp;
    // The older module root is accepted and flagged. Any other root fails with its head word in
    // the message.
    if (root.is("module")) {
        fp.legacy_module = true;
    } else if (!root.is("footprint")) {
        std::string head(root.head());
        return Error("not a KiCad footprint: the file starts with (" + head + " ...) instead of (footprint ...)");
    }
    fp.name = root.text_at(1).value_or("");
    if (std::optional<std::string> version = text_in(root, "version")) {
        // from_chars must consume the whole string, so '6x' or an empty version fails instead of
        // being cut short.
        auto [end, ec] = std::from_chars(version->data(), version->data() + version->size(), fp.version);
        if (ec != std::errc() || end != version->data() + version->size()) {
            return Error("footprint version \"" + *version + "\" is not a number");
        }
    }
    // When the file names none, the layer defaults to front copper and the description and tags
    // stay empty.
    fp.layer = text_in(root, "layer").value_or("F.Cu");
    fp.description = text_in(root, "descr").value_or("");
    fp.tags = text_in(root, "tags").value_or("");
    for (const Node& child : root.children) {
        // Only list children are examined; atoms such as the name are skipped.
        if (!child.is_list()) {
            continue;
        }
        if (child.is("pad")) {
            if (std::optional<Pad> pad = read_pad(child)) {
                fp.pads.push_back(std::move(*pad));
            }
            continue;
        }
        if (child.is("property")) {
            if (std::optional<Shape> shape = read_property_text(child)) {
                fp.shapes.push_back(std::move(*shape));
            }
            continue;
        }
        std::string_view head = child.head();
        if (!head.starts_with("fp_")) {
            continue;  // models, zones, groups and attributes are not drawn
        }
        Shape shape;
        if (detail::read_shape(child, shape)) {
            fp.shapes.push_back(std::move(shape));
        }
    }
    return fp;
}

}  // namespace kestrel::kicad
