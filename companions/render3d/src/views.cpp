/*
 * Converts between up-axis names, file-name suffixes and rotations, and uses them to build the
 * preview set. Each source axis in turn is rotated onto +Z, and the rotated copy is rendered in a
 * small and a large size through render_iso. Each PNG is written under a name built from the part
 * number and the axis suffix. infer_up_axis guesses the axis from the model's bounding box alone.
 * view_set_names and write_view_set build names the same way from the same axis order, so they
 * list the same files.
 */
#include "views.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "util/text.hpp"

namespace kestrel::render3d {

namespace {

// This order fixes the output order of both the view set and the name list; Z comes first because
// its suffix is empty.
constexpr std::array<UpAxis, 6> k_all_axes{UpAxis::Z, UpAxis::X, UpAxis::Y, UpAxis::NegX, UpAxis::NegY, UpAxis::NegZ};

// Where a source point goes when `axis` is turned to point along +Z (a proper
// rotation in each case, so the model is never mirrored).
Vec3 turn(const Vec3& p, UpAxis axis) {
    const double x = p[0], y = p[1], z = p[2];
    switch (axis) {
        case UpAxis::Z:
            return {x, y, z};
        case UpAxis::NegZ:
            return {x, -y, -z};
        case UpAxis::X:
            // A quarter turn about Y: source (1,0,0) becomes (0,0,1).
            return {-z, y, x};
        case UpAxis::NegX:
            return {z, y, -x};
        case UpAxis::Y:
            return {x, -z, y};
        case UpAxis::NegY:
            return {x, z, -y};
    }
    // Reached only for values outside the enum; the point is returned unchanged.
    return p;
}

}  // namespace

std::optional<UpAxis> parse_up_axis(std::string_view text) {
    static const std::pair<const char*, UpAxis> k_names[] = {
        {"z", UpAxis::Z},        {"+z", UpAxis::Z},    {"zup", UpAxis::Z},      {"x", UpAxis::X},
        {"+x", UpAxis::X},       {"xup", UpAxis::X},   {"y", UpAxis::Y},        {"+y", UpAxis::Y},
        {"yup", UpAxis::Y},      {"-x", UpAxis::NegX}, {"xdown", UpAxis::NegX}, {"-y", UpAxis::NegY},
        {"ydown", UpAxis::NegY}, {"-z", UpAxis::NegZ}, {"zdown", UpAxis::NegZ},
    };
    // Trimmed and lowercased before exact matching, so " +Y " parses as Y while "up" matches
    // nothing.
    const std::string t = util::to_lower(util::trim(text));
    for (const auto& [name, axis] : k_names) {
        if (t == name) {
            return axis;
        }
    }
    return std::nullopt;
}

std::string up_axis_name(UpAxis axis) {
    switch (axis) {
        case UpAxis::Z:
            return "z";
        case UpAxis::X:
            return "x";
        case UpAxis::Y:
            return "y";
        case UpAxis::NegX:
            return "-x";
        case UpAxis::NegY:
            return "-y";
        case UpAxis::NegZ:
            return "-z";
    }
    return "z";
}

std::string view_suffix(UpAxis axis) {
    switch (axis) {
        case UpAxis::Z:
            return "";
        case UpAxis::X:
            return "-xup";
        case UpAxis::Y:
            return "-yup";
        case UpAxis::NegX:
            return "-xdown";
        case UpAxis::NegY:
            return "-ydown";
        case UpAxis::NegZ:
            return "-zdown";
    }
    return "";
}

Model oriented(const Model& model, UpAxis axis) {
    Model out = model;
    for (Triangle& t : out.triangles) {
        for (int k = 0; k < 3; ++k) {
            t.p[k] = turn(t.p[k], axis);
            // Normals go through the same rotation, which keeps them unit length and pointing
            // outward.
            t.n[k] = turn(t.n[k], axis);
        }
    }
    // The copied lo/hi still describe the old orientation, so they must be recomputed.
    update_bounds(out);
    return out;
}

UpAxis infer_up_axis(const Model& model) {
    const double ext[3] = {model.hi[0] - model.lo[0], model.hi[1] - model.lo[1], model.hi[2] - model.lo[2]};
    const double thinnest = std::min({ext[0], ext[1], ext[2]});
    // Extents within 10% of the thinnest count as ties. A 4 x 3 x 1.2 box ties only on z, so z is
    // up. A 5 x 5 x 11 can ties on x and y, so its long axis, z, is up. Three ties fall back to z.
    auto near_thinnest = [&](int k) { return ext[k] <= thinnest * 1.1; };
    int axis = 2;
    const int ties = near_thinnest(0) + near_thinnest(1) + near_thinnest(2);
    if (ties == 1) {
        // A flat part: its up axis is the thin one.
        axis = near_thinnest(0) ? 0 : near_thinnest(1) ? 1 : 2;
    } else if (ties == 2) {
        // A standing part with a round or square section (a capacitor, a
        // post): its up axis is the long one.
        axis = !near_thinnest(0) ? 0 : !near_thinnest(1) ? 1 : 2;
    }
    // A part drawn below its base plane has been drawn upside down.
    const bool down = -model.lo[axis] > model.hi[axis] + 1e-9;
    // "Down" means the part reaches farther below zero than above along that axis: lo -1.2 and hi
    // 0 give the negative axis.
    switch (axis) {
        case 0:
            return down ? UpAxis::NegX : UpAxis::X;
        case 1:
            return down ? UpAxis::NegY : UpAxis::Y;
        default:
            return down ? UpAxis::NegZ : UpAxis::Z;
    }
}

// Only size and supersampling are set; view direction, screen up, style and margin keep the
// RenderOptions defaults.
Image render_iso(const Model& oriented_model, bool large) {
    RenderOptions options;
    options.width = large ? k_large_width : k_small_width;
    options.height = large ? k_large_height : k_small_height;
    options.supersample = large ? k_large_supersample : k_small_supersample;
    return render(oriented_model, options);
}

std::vector<std::string> view_set_names(const std::string& mpn) {
    std::vector<std::string> names;
    for (UpAxis axis : k_all_axes) {
        names.push_back(mpn + "-3d-iso" + view_suffix(axis) + ".png");
        names.push_back(mpn + "-3d-iso" + view_suffix(axis) + "-lg.png");
    }
    return names;
}

util::Result<std::vector<std::filesystem::path>> write_view_set(const Model& model, const std::filesystem::path& dir,
                                                                const std::string& mpn) {
    std::vector<std::filesystem::path> written;
    for (UpAxis axis : k_all_axes) {
        // Each axis is oriented once, and the copy is shared by both sizes.
        Model turned = oriented(model, axis);
        for (bool large : {false, true}) {
            std::filesystem::path path = dir / (mpn + "-3d-iso" + view_suffix(axis) + (large ? "-lg" : "") + ".png");
            // Stops at the first failed write; the paths of files already written are not
            // returned.
            if (util::Status st = write_png(path, render_iso(turned, large)); !st) {
                return st.error();
            }
            written.push_back(path);
        }
    }
    return written;
}

}  // namespace kestrel::render3d
