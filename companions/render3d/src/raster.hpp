#pragma once
// A small software rasteriser: orthographic projection, a z-buffer, two lights
// and a specular highlight, outlines at silhouettes and sharp edges, and
// supersampling for smooth edges. The background stays transparent.

#include <cstdint>
#include <string>
#include <vector>

#include "model.hpp"
#include "util/error.hpp"

namespace kestrel::render3d {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // row-major, straight (not premultiplied) alpha
};

enum class Style {
    Shaded,   // lit, coloured surfaces with outlines
    Drawing,  // white surfaces with black outlines, like a mechanical drawing
};

struct RenderOptions {
    int width = 240;
    int height = 180;
    int supersample = 4;         // samples per pixel along each axis
    Vec3 toward_eye{-1, -1, 1};  // from the model toward the viewer
    Vec3 screen_up{0, 0, 1};     // the world direction that points up on screen
    Style style = Style::Shaded;
    double margin = 0.08;  // free border, as a fraction of each side
};

// Where world points land in the image: x = (dot(p, right) - u0) * scale + width/2,
// y = height/2 - (dot(p, up) - v0) * scale.
struct Projection {
    Vec3 right{1, 0, 0};
    Vec3 up{0, 1, 0};
    double u0 = 0;
    double v0 = 0;
    double scale = 1;  // image pixels per model unit
};

Image render(const Model& model, const RenderOptions& options, Projection* projection = nullptr);

// Encodes an image as an 8-bit RGBA PNG.
util::Result<std::string> encode_png(const Image& image);

// Writes the PNG through a temporary file in the same folder and a rename.
util::Status write_png(const std::filesystem::path& path, const Image& image);

}  // namespace kestrel::render3d
