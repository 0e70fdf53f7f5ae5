#pragma once
// A STEP model read into memory as coloured triangles, ready to draw.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace kestrel::render3d {

using Vec3 = std::array<double, 3>;

struct Triangle {
    std::array<Vec3, 3> p;  // corners, counter-clockwise seen from outside
    std::array<Vec3, 3> n;  // unit normals at the corners
    Vec3 color;             // linear 0..1 RGB
    int face = 0;           // index of the B-rep face it belongs to (for outlines)
};

struct Model {
    std::vector<Triangle> triangles;
    Vec3 lo{0, 0, 0};  // bounding box of all corners
    Vec3 hi{0, 0, 0};
    int solids = 0;
    int faces = 0;
};

// The colour a face without a colour of its own is drawn in.
inline constexpr Vec3 k_default_color{0.58, 0.60, 0.64};

// Larger models are refused rather than read: reading and meshing them would
// take minutes and gigabytes for a preview.
inline constexpr uintmax_t k_max_step_bytes = uintmax_t{256} << 20;

// Checks that `path` holds a whole STEP file before any CAD code sees it:
// non-empty, not too large, the ISO-10303-21 header, not an HTML page, and the closing
// END-ISO-10303-21 line (a download cut short lacks it).
util::Status check_step_text(const std::filesystem::path& path);

// Reads, meshes and flattens a STEP model, keeping face colours. Fails with a
// one-line reason when the file is not a STEP model or holds nothing to draw.
util::Result<Model> load_step(const std::filesystem::path& path);

// Recomputes the bounding box from the triangles.
void update_bounds(Model& model);

}  // namespace kestrel::render3d
