/*
 * Rasterises a triangle model into a transparent-background RGBA image in two passes. First, each
 * triangle is projected orthographically onto a supersampled geometry buffer that keeps, for each
 * sample, the nearest depth, the triangle index and an interpolated normal. Then each output pixel
 * averages its covered samples, shaded by camera-fixed lights or drawn as ink where an edge test
 * finds an outline. The fitted projection can be handed back so callers can place things on the
 * image. encode_png turns the image into PNG bytes in memory, and write_png stores those bytes
 * with an atomic file write.
 */
#include "raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <png.h>

#include "util/json_file.hpp"

namespace kestrel::render3d {

namespace {

Vec3 add(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec3 scale(const Vec3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 normalized(const Vec3& a) {
    double len = std::sqrt(dot(a, a));
    // A zero-length vector yields +Z instead of dividing by zero, so degenerate normals still give
    // a usable direction.
    return len > 0 ? scale(a, 1.0 / len) : Vec3{0, 0, 1};
}

// One supersampled pixel of the geometry buffer.
struct Sample {
    // Depth is the dot product with the toward-eye direction and starts at minus infinity, so the
    // first triangle covering a sample always wins; tri -1 marks background.
    float depth = -std::numeric_limits<float>::infinity();  // larger is nearer
    int tri = -1;
    float n[3] = {0, 0, 0};
};

}  // namespace

Image render(const Model& model, const RenderOptions& options, Projection* projection_out) {
    const int ss = std::max(1, options.supersample);
    const int W = options.width * ss;
    const int H = options.height * ss;

    // Camera basis: back points at the viewer, right = screen_up x back and up = back x right,
    // giving an orthonormal right-handed frame.
    Vec3 back = normalized(options.toward_eye);
    Vec3 right = cross(options.screen_up, back);
    // When screen_up is parallel to the view direction their cross product vanishes, so world Y
    // stands in as the up hint.
    if (dot(right, right) < 1e-12) {
        right = cross(Vec3{0, 1, 0}, back);
    }
    right = normalized(right);
    Vec3 up = cross(back, right);

    // Fit the projected model into the image with a margin, centred.
    double umin = std::numeric_limits<double>::infinity(), umax = -umin, vmin = umin, vmax = -umin;
    for (const Triangle& t : model.triangles) {
        for (const Vec3& p : t.p) {
            double u = dot(p, right), v = dot(p, up);
            umin = std::min(umin, u);
            umax = std::max(umax, u);
            vmin = std::min(vmin, v);
            vmax = std::max(vmax, v);
        }
    }
    // With no triangles the bounds are still infinite and the centre would be NaN, so everything
    // collapses to the origin.
    if (model.triangles.empty()) {
        umin = umax = vmin = vmax = 0;
    }
    // A flat or point-like extent is clamped to 1e-9 so the scale stays finite. Example: width 240
    // and margin 0.08 leave 201.6 pixels, so a model 10 units wide gets s = 20.16 unless the
    // height fit is tighter.
    const double du = std::max(umax - umin, 1e-9), dv = std::max(vmax - vmin, 1e-9);
    const double usable = 1.0 - 2.0 * options.margin;
    const double s = std::min(options.width * usable / du, options.height * usable / dv);
    const double uc = (umin + umax) / 2, vc = (vmin + vmax) / 2;
    if (projection_out != nullptr) {
        *projection_out = Projection{right, up, uc, vc, s};
    }
    // S is the scale in supersampled pixels; the Projection handed back uses s, in output pixels.
    const double S = s * ss;

    std::vector<Sample> buf(static_cast<size_t>(W) * H);
    for (size_t ti = 0; ti < model.triangles.size(); ++ti) {
        const Triangle& t = model.triangles[ti];
        double x[3], y[3], z[3];
        for (int k = 0; k < 3; ++k) {
            // Same mapping as Projection, applied on the supersampled grid; screen y grows
            // downward.
            x[k] = (dot(t.p[k], right) - uc) * S + W / 2.0;
            y[k] = H / 2.0 - (dot(t.p[k], up) - vc) * S;
            z[k] = dot(t.p[k], back);
        }
        // Twice the signed screen area; a near-zero value means an edge-on triangle that covers
        // nothing and would make 1/area blow up.
        const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
        if (std::fabs(area) < 1e-12) {
            continue;
        }
        // The triangle's bounding box, clamped to the buffer so off-screen parts are skipped.
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min({x[0], x[1], x[2]}))));
        const int x1 = std::min(W - 1, static_cast<int>(std::ceil(std::max({x[0], x[1], x[2]}))));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min({y[0], y[1], y[2]}))));
        const int y1 = std::min(H - 1, static_cast<int>(std::ceil(std::max({y[0], y[1], y[2]}))));
        const double inv = 1.0 / area;
        for (int py = y0; py <= y1; ++py) {
            const double cy = py + 0.5;
            for (int px = x0; px <= x1; ++px) {
                const double cx = px + 0.5;
                // Barycentric weights at the sample centre. Dividing by the signed area makes all
                // three non-negative inside for either winding, so back-facing triangles are
                // rasterised too.
                double w0 = ((x[1] - cx) * (y[2] - cy) - (x[2] - cx) * (y[1] - cy)) * inv;
                double w1 = ((x[2] - cx) * (y[0] - cy) - (x[0] - cx) * (y[2] - cy)) * inv;
                double w2 = 1.0 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0) {
                    continue;
                }
                const float depth = static_cast<float>(w0 * z[0] + w1 * z[1] + w2 * z[2]);
                Sample& smp = buf[static_cast<size_t>(py) * W + px];
                // On equal depth the triangle drawn earlier keeps the sample.
                if (depth <= smp.depth) {
                    continue;
                }
                smp.depth = depth;
                smp.tri = static_cast<int>(ti);
                // The vertex normals are blended with the same weights, which gives smooth shading
                // across curved faces.
                Vec3 n = normalized(add(add(scale(t.n[0], w0), scale(t.n[1], w1)), scale(t.n[2], w2)));
                if (dot(n, back) < 0) {
                    n = scale(n, -1);  // seen from behind: light the side facing us
                }
                smp.n[0] = static_cast<float>(n[0]);
                smp.n[1] = static_cast<float>(n[1]);
                smp.n[2] = static_cast<float>(n[2]);
            }
        }
    }

    // Lights fixed to the camera: a key light from the upper left, a weaker
    // fill from the lower right, and a highlight for the key.
    const Vec3 key = normalized(add(add(scale(right, -0.7), scale(up, 0.55)), scale(back, 0.6)));
    const Vec3 fill = normalized(add(add(scale(right, 0.6), scale(up, -0.15)), scale(back, 0.6)));
    const Vec3 half = normalized(add(key, back));

    // Outlines: a sample is on an edge when a neighbour a little way off shows
    // background, another face at a clearly different angle, or a depth jump.
    const int reach = std::max(1, (ss * 3 + 2) / 4);
    const float jump = static_cast<float>(3.0 * reach / S);
    auto edge_at = [&](int px, int py) {
        const Sample& c = buf[static_cast<size_t>(py) * W + px];
        // Only called for covered samples, so c.tri is a valid index.
        const int face = model.triangles[c.tri].face;
        const int dx[4] = {reach, -reach, 0, 0};
        const int dy[4] = {0, 0, reach, -reach};
        for (int k = 0; k < 4; ++k) {
            int qx = px + dx[k], qy = py + dy[k];
            // A neighbour beyond the buffer counts as an edge, so a model touching the border is
            // outlined there.
            if (qx < 0 || qy < 0 || qx >= W || qy >= H) {
                return true;
            }
            const Sample& o = buf[static_cast<size_t>(qy) * W + qx];
            if (o.tri < 0) {
                return true;
            }
            // Only the nearer side of a depth step is marked, so a silhouette over another surface
            // gets one line rather than two.
            if (std::fabs(o.depth - c.depth) > jump && o.depth < c.depth) {
                return true;
            }
            // Samples of the same face never make an edge. Different faces need normals more than
            // about 35 degrees apart (cosine below 0.82).
            if (model.triangles[o.tri].face != face) {
                float cosang = c.n[0] * o.n[0] + c.n[1] * o.n[1] + c.n[2] * o.n[2];
                if (cosang < 0.82f) {
                    return true;
                }
            }
        }
        return false;
    };

    Image image;
    image.width = options.width;
    image.height = options.height;
    // Uncovered pixels keep all-zero RGBA, which is fully transparent.
    image.rgba.assign(static_cast<size_t>(options.width) * options.height * 4, 0);
    for (int oy = 0; oy < options.height; ++oy) {
        for (int ox = 0; ox < options.width; ++ox) {
            double r = 0, g = 0, b = 0;
            int covered = 0;
            for (int sy = 0; sy < ss; ++sy) {
                for (int sx = 0; sx < ss; ++sx) {
                    const int px = ox * ss + sx, py = oy * ss + sy;
                    const Sample& smp = buf[static_cast<size_t>(py) * W + px];
                    if (smp.tri < 0) {
                        continue;
                    }
                    ++covered;
                    const Vec3 n{smp.n[0], smp.n[1], smp.n[2]};
                    const bool edge = edge_at(px, py);
                    Vec3 c;
                    if (options.style == Style::Drawing) {
                        // Drawing style keeps surfaces between 0.93 and 0.98 grey, so shading
                        // barely shows behind the outlines.
                        double tone = 0.93 + 0.05 * std::max(0.0, dot(n, key));
                        c = edge ? Vec3{0.08, 0.08, 0.1} : Vec3{tone, tone, tone};
                    } else {
                        const Vec3& base = model.triangles[smp.tri].color;
                        // Ambient 0.36 plus the key and fill lights; the sum can reach 1.14, which
                        // the clamp below caps.
                        const double diffuse =
                            0.36 + 0.56 * std::max(0.0, dot(n, key)) + 0.22 * std::max(0.0, dot(n, fill));
                        const double h = std::max(0.0, dot(n, half));
                        // Repeated squaring instead of pow: h4 = h^4 and h16 = h^16.
                        const double h4 = (h * h) * (h * h);
                        const double h16 = (h4 * h4) * (h4 * h4);
                        const double spec = 0.28 * h16 * h16 * h4;  // a tight highlight: h^36
                        // A little grey on top of the colour keeps the form of dark
                        // (black plastic) bodies readable.
                        const double lift = 0.09 * diffuse + spec;
                        c = add(scale(base, diffuse), Vec3{lift, lift, lift});
                        if (edge) {
                            // Rec. 601 luminance weights. Bodies darker than 0.22 get a light grey
                            // ink so their outlines stay visible; the edge colour is 80% ink.
                            const double lum = 0.3 * base[0] + 0.59 * base[1] + 0.11 * base[2];
                            const Vec3 ink = lum < 0.22 ? Vec3{0.55, 0.56, 0.6} : Vec3{0.1, 0.1, 0.12};
                            c = add(scale(c, 0.2), scale(ink, 0.8));
                        }
                    }
                    // Each channel is clamped per sample before averaging, so overbright samples
                    // cannot push the neighbouring ones.
                    r += std::clamp(c[0], 0.0, 1.0);
                    g += std::clamp(c[1], 0.0, 1.0);
                    b += std::clamp(c[2], 0.0, 1.0);
                }
            }
            if (covered == 0) {
                continue;
            }
            uint8_t* px = &image.rgba[(static_cast<size_t>(oy) * options.width + ox) * 4];
            // Colour is averaged over covered samples only, so partly covered pixels are not
            // darkened toward black. Coverage goes to alpha instead: 6 of 16 samples at
            // supersample 4 give lround(255*6/16) = 96.
            px[0] = static_cast<uint8_t>(std::lround(r / covered * 255));
            px[1] = static_cast<uint8_t>(std::lround(g / covered * 255));
            px[2] = static_cast<uint8_t>(std::lround(b / covered * 255));
            px[3] = static_cast<uint8_t>(std::lround(255.0 * covered / (ss * ss)));
        }
    }
    return image;
}

util::Result<std::string> encode_png(const Image& image) {
    // libpng reports errors by longjmp to the setjmp below, where both structures are destroyed.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return util::Error("cannot start the PNG encoder");
    }
    png_infop info = png_create_info_struct(png);
    std::string out;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return util::Error("PNG encoding failed");
    }
    // Encoded bytes are appended to out through the io pointer; no flush callback is given.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t len) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), len);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    // Each row is width*4 bytes taken straight from rgba, which render sizes as width*height*4.
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, const_cast<png_bytep>(&image.rgba[static_cast<size_t>(y) * image.width * 4]));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

util::Status write_png(const std::filesystem::path& path, const Image& image) {
    util::Result<std::string> bytes = encode_png(image);
    if (!bytes) {
        // An encoding failure returns before the file is touched.
        return bytes.error();
    }
    return util::write_file_atomic(path, *bytes);
}

}  // namespace kestrel::render3d
