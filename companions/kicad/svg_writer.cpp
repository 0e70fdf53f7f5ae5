/*
 * Builds SVG markup as plain strings for the symbol and footprint drawings: numbers, XML escaping,
 * multi-line text with overbars, arcs through three points and the root element. text_element()
 * and text_box() share first_baseline(), the line height and the character width, so the box a
 * caller adds to its Box bounds is the text's estimated extent under the same placement and
 * rotation. Callers gather extents in a Box while emitting elements, then pass the final box to
 * svg_open() to size the document. No state is kept between calls.
 */
#include "kicad/svg_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "util/text.hpp"

namespace kestrel::kicad::detail {
namespace {

constexpr double k_pi = std::numbers::pi;
// Shared by text_element()'s line spacing and text_box()'s block height, so changing it moves both
// together.
constexpr double k_line_height = 1.2;  // in text heights
constexpr double k_char_width = 0.62;  // average advance of the drawing font, in text heights

// util::split may return nothing, for example for empty text; one empty line is added so every
// caller sees at least one line and first_baseline() never gets a count of zero, where count - 1
// would wrap around.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines = util::split(text, '\n');
    if (lines.empty()) {
        lines.emplace_back();
    }
    return lines;
}

// The text with ~{...} overbars turned into tspans; the markup itself is not shown.
std::string with_overbars(std::string_view text) {
    // Plain runs are escaped as they are copied; each complete ~{...} body is escaped and wrapped
    // in an overline tspan. The body ends at the first '}', so "~{A{B}}x" overlines "A{B" and
    // leaves "}x". An unclosed "~{" keeps the rest, markup included, as literal text.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = text.find("~{", i);
        if (start == std::string_view::npos) {
            out += xml_escape(text.substr(i));
            break;
        }
        size_t close = text.find('}', start + 2);
        if (close == std::string_view::npos) {
            out += xml_escape(text.substr(i));
            break;
        }
        out += xml_escape(text.substr(i, start - i));
        out +=
            "<tspan text-decoration=\"overline\">" + xml_escape(text.substr(start + 2, close - start - 2)) + "</tspan>";
        i = close + 1;
    }
    return out;
}

// The visible length of text with ~{...} markup removed.
std::string plain(std::string_view text) {
    // Follows the same rule as with_overbars() (body ends at the first '}', unclosed markup stays
    // literal), so the width measured matches the characters drawn.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text.substr(i, 2) == "~{") {
            size_t close = text.find('}', i + 2);
            if (close != std::string_view::npos) {
                out += text.substr(i + 2, close - i - 2);
                i = close + 1;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

// The first baseline's offset below the anchor for a block of `count` lines.
double first_baseline(int v_align, size_t count, double size) {
    // Top alignment puts the first baseline about one ascent below the anchor, bottom alignment
    // puts the last baseline on it, and centring puts the block's middle there. Example, three
    // lines at size 1 centred: block = 2 * 1.2 = 2.4, result 0.35 - 1.2 = -0.85.
    double block = static_cast<double>(count - 1) * k_line_height * size;
    if (v_align < 0) {
        return 0.8 * size;
    }
    if (v_align > 0) {
        return -block;
    }
    return 0.35 * size - block / 2;
}

}  // namespace

void Box::add(double x, double y) {
    // Non-finite points are dropped so a NaN cannot corrupt the box; because the bounds start at
    // ±1e300, the first finite point sets both min and max.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return;
    }
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_x = std::max(max_x, x);
    max_y = std::max(max_y, y);
}

void Box::add(const Box& other) {
    // Skipping an empty box matters: adding its sentinel corners would turn this box into one
    // spanning ±1e300.
    if (!other.empty()) {
        add(other.min_x, other.min_y);
        add(other.max_x, other.max_y);
    }
}

void Box::grow(double by) {
    // An empty box keeps its sentinels, so a margin never turns "nothing drawn" into a box.
    if (!empty()) {
        min_x -= by;
        min_y -= by;
        max_x += by;
        max_y += by;
    }
}

std::string num(double value) {
    // Non-finite values print as "0" so no "nan" or "inf" reaches an attribute. Values under 5e-5
    // would otherwise print as "0.0000" or "-0.0000", so they also become "0".
    if (!std::isfinite(value)) {
        return "0";
    }
    if (std::fabs(value) < 5e-5) {
        return "0";
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.4f", value);
    std::string s = buf;
    // %.4f always writes a decimal point, so stripping zeros never eats integer digits: 2.0 gives
    // "2.0000", then "2.", then "2"; 1.25 gives "1.25".
    while (!s.empty() && s.back() == '0') {
        s.pop_back();
    }
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // All five XML specials are escaped, so the result fits both text nodes and quoted
            // attribute values.
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&apos;";
                    break;
                default:
                    // Control characters other than tab become the UTF-8 encoding of U+FFFD, since
                    // XML 1.0 does not allow them.
                    if (c < 0x20 && c != '\t') {
                        out += "\xEF\xBF\xBD";
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        // Copy one well-formed UTF-8 sequence, or replace the stray byte.
        size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // The length guessed from the lead byte is confirmed by util::valid_utf8. Any failure,
        // including a sequence cut short by the end of the text, replaces only one byte and
        // resumes at the next, so the following bytes are examined again on their own.
        if (len == 0 || i + len > text.size() || !util::valid_utf8(text.substr(i, len))) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out += text.substr(i, len);
        i += len;
    }
    return out;
}

ArcGeometry arc_through(Point a, Point b, Point c) {
    ArcGeometry arc;
    // d is zero when the three points are collinear; it appears as the denominator of the
    // circumcentre below.
    double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
    double span = std::max({std::fabs(a.x - c.x), std::fabs(a.y - c.y), std::fabs(a.x - b.x), std::fabs(a.y - b.y)});
    // d grows with the square of the coordinates, so the collinearity threshold scales with the
    // points' squared extent; the floor of 1 keeps a fixed threshold for very small arcs. On
    // failure the returned arc keeps valid = false.
    if (std::fabs(d) < 1e-12 * std::max(1.0, span * span)) {
        return arc;
    }
    double a2 = a.x * a.x + a.y * a.y;
    double b2 = b.x * b.x + b.y * b.y;
    double c2 = c.x * c.x + c.y * c.y;
    // The standard circumcentre of three points, from their squared distances to the origin.
    arc.centre = {(a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d,
                  (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d};
    arc.radius = std::hypot(a.x - arc.centre.x, a.y - arc.centre.y);
    double ta = std::atan2(a.y - arc.centre.y, a.x - arc.centre.x);
    double tb = std::atan2(b.y - arc.centre.y, b.x - arc.centre.x);
    double tc = std::atan2(c.y - arc.centre.y, c.x - arc.centre.x);
    auto ccw = [](double from, double to) {
        // Maps any angle difference into [0, 2π), the counter-clockwise turn from `from` to `to`.
        double d = std::fmod(to - from, 2 * k_pi);
        return d < 0 ? d + 2 * k_pi : d;
    };
    // Example: start at 0, middle at π/2, end at π gives to_b = π/2 ≤ to_c = π, so sweep = +π;
    // with the middle at 3π/2 instead, to_b > to_c and sweep = π - 2π = -π.
    double to_c = ccw(ta, tc);
    double to_b = ccw(ta, tb);
    arc.start_angle = ta;
    // Go the way that passes the middle point.
    arc.sweep = to_b <= to_c ? to_c : to_c - 2 * k_pi;
    // Also rejects a NaN or infinite radius from near-degenerate input that slipped past the
    // threshold.
    arc.valid = std::isfinite(arc.radius) && arc.radius > 0;
    return arc;
}

std::string arc_path(Point start, Point middle, Point end) {
    ArcGeometry arc = arc_through(start, middle, end);
    // Collinear or coincident points draw a straight segment from start to end.
    if (!arc.valid) {
        return "M" + num(start.x) + " " + num(start.y) + " L" + num(end.x) + " " + num(end.y);
    }
    // SVG needs the large-arc flag to pick between the two arcs joining the endpoints: a sweep of
    // -3π/2 gives large 1 and sweep flag 0.
    int large = std::fabs(arc.sweep) > k_pi ? 1 : 0;
    int sweep_flag = arc.sweep > 0 ? 1 : 0;  // positive angles turn clockwise on screen when y grows down
    return "M" + num(start.x) + " " + num(start.y) + " A" + num(arc.radius) + " " + num(arc.radius) + " 0 " +
           std::to_string(large) + " " + std::to_string(sweep_flag) + " " + num(end.x) + " " + num(end.y);
}

double text_width(std::string_view text, double size) {
    // Counts characters, not bytes, of the visible text: "~{CS}" at size 1.27 is 2 × 0.62 × 1.27 ≈
    // 1.575.
    return static_cast<double>(util::utf8_length(plain(text))) * k_char_width * size;
}

std::string text_element(std::string_view text, Point at, double size, double angle, int h_align, int v_align,
                         std::string_view fill, std::string_view extra) {
    // Text is laid out at a large font size and scaled down: some renderers
    // lay out and hint glyphs in user units, which garbles text a fraction of
    // a millimetre high.
    constexpr double k_scale = 100;
    std::vector<std::string> lines = lines_of(text);
    const char* anchor = h_align < 0 ? "start" : h_align > 0 ? "end" : "middle";
    std::string transform = "translate(" + num(at.x) + " " + num(at.y) + ")";
    // SVG rotate() turns clockwise when y grows downwards, so a counter-clockwise angle in the
    // drawing is negated.
    if (std::fabs(angle) > 1e-9) {
        transform += " rotate(" + num(-angle) + ")";
    }
    transform += " scale(" + num(1 / k_scale) + ")";
    // The y attribute holds the first baseline in the scaled-up frame, so the first tspan of a
    // multi-line block uses dy 0.
    std::string out = "<text transform=\"" + transform + "\" y=\"" +
                      num(first_baseline(v_align, lines.size(), size) * k_scale) + "\" font-size=\"" +
                      num(size * k_scale) + "\" text-anchor=\"" + anchor + "\" fill=\"" + std::string(fill) + "\"";
    if (!extra.empty()) {
        out += " " + std::string(extra);
    }
    out += ">";
    // A single line needs no tspans. Each further line resets x to the anchor and moves down one
    // line height: at size 1.27, dy = 1.2 × 1.27 × 100 = 152.4.
    if (lines.size() == 1) {
        out += with_overbars(lines[0]);
    } else {
        for (size_t i = 0; i < lines.size(); ++i) {
            out += "<tspan x=\"0\" dy=\"" + (i == 0 ? "0" : num(k_line_height * size * k_scale)) + "\">" +
                   with_overbars(lines[i]) + "</tspan>";
        }
    }
    out += "</text>\n";
    return out;
}

Box text_box(std::string_view text, Point at, double size, double angle, int h_align, int v_align) {
    // An estimate, using the same constants as text_element(): the top sits one ascent (0.8 size)
    // above the first baseline, and each line adds one line height. Example, "AB" at size 1,
    // centred, unrotated: width 1.24, left -0.62, top 0.35 - 0.8 = -0.45, bottom 0.75.
    std::vector<std::string> lines = lines_of(text);
    double width = 0;
    for (const std::string& line : lines) {
        width = std::max(width, text_width(line, size));
    }
    double left = h_align < 0 ? 0 : h_align > 0 ? -width : -width / 2;
    double top = first_baseline(v_align, lines.size(), size) - 0.8 * size;
    double bottom = top + static_cast<double>(lines.size()) * k_line_height * size;
    double r = -angle * k_pi / 180;  // screen rotation, as text_element applies it
    Box box;
    for (Point corner :
         {Point{left, top}, Point{left + width, top}, Point{left, bottom}, Point{left + width, bottom}}) {
        box.add(at.x + corner.x * std::cos(r) - corner.y * std::sin(r),
                at.y + corner.x * std::sin(r) + corner.y * std::cos(r));
    }
    return box;
}

std::string svg_open(const Box& view, double pixels_per_unit, std::string_view background) {
    // Width and height are at least 1 so an empty or flat drawing still gives a usable viewBox; a
    // 20 × 10 view at 32 pixels per unit becomes 640 × 320 pixels.
    double w = std::max(view.width(), 1.0);
    double h = std::max(view.height(), 1.0);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(std::round(w * pixels_per_unit)) +
           "\" height=\"" + num(std::round(h * pixels_per_unit)) + "\" viewBox=\"" + num(view.min_x) + " " +
           num(view.min_y) + " " + num(w) + " " + num(h) +
           "\" font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\">\n";
    // The background rectangle covers exactly the viewBox, so the margins share the background
    // colour.
    out += "<rect x=\"" + num(view.min_x) + "\" y=\"" + num(view.min_y) + "\" width=\"" + num(w) + "\" height=\"" +
           num(h) + "\" fill=\"" + std::string(background) + "\"/>\n";
    return out;
}

}  // namespace kestrel::kicad::detail
