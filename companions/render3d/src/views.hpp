#pragma once
// The preview set of a chip's 3D model: one isometric view for each way the
// source model may have been drawn (which of its axes points up), in a small
// and a large size.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.hpp"
#include "raster.hpp"
#include "util/error.hpp"

namespace kestrel::render3d {

// The source axis that should point up in a view.
enum class UpAxis { Z, X, Y, NegX, NegY, NegZ };

// Accepts x, y, z with an optional + or - sign, and xup/yup/zup/xdown/ydown/zdown,
// in any case. Anything else is no axis.
std::optional<UpAxis> parse_up_axis(std::string_view text);

// "z", "x", "y", "-x", "-y", "-z".
std::string up_axis_name(UpAxis axis);

// The file-name suffix of the view where `axis` points up: "" for z, "-xup",
// "-yup", "-xdown", "-ydown", "-zdown".
std::string view_suffix(UpAxis axis);

// Rotates a model so that its `axis` points along +Z.
Model oriented(const Model& model, UpAxis axis);

// Guesses which source axis points up: a flat part is thinnest along its up
// axis, a standing part with a round or square section is longest along it,
// anything else is taken as z; and a part sits mostly on the positive side of
// its base plane.
UpAxis infer_up_axis(const Model& model);

inline constexpr int k_small_width = 240, k_small_height = 180, k_small_supersample = 4;
inline constexpr int k_large_width = 800, k_large_height = 600, k_large_supersample = 2;

// The isometric view of an oriented model at the given size.
Image render_iso(const Model& oriented_model, bool large);

// Writes <mpn>-3d-iso{suffix}.png and <mpn>-3d-iso{suffix}-lg.png for all six
// axes. Returns the paths written, the plain iso view first.
util::Result<std::vector<std::filesystem::path>> write_view_set(const Model& model, const std::filesystem::path& dir,
                                                                const std::string& mpn);

// Every file name write_view_set writes for `mpn`.
std::vector<std::string> view_set_names(const std::string& mpn);

}  // namespace kestrel::render3d
