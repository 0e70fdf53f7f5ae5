/*
 * Tests the SVG helpers. arc_path turns a three-point arc into path data, xml_escape and
 * text_element make text fit for XML, and num formats coordinates. Whole strings are compared, so
 * any change to number formatting or flag order shows up here.
 */
#include "kicad/svg_writer.hpp"

#include <gtest/gtest.h>

namespace kestrel::kicad::detail {
namespace {

TEST(SvgWriter, ArcsGoThroughTheirMiddlePoint) {
    struct Case {
        const char* what;
        Point start, middle, end;
        const char* path;
    };
    const Case cases[] = {
        // Screen axes: y grows downwards, sweep flag 1 turns clockwise on screen.
        {"upper half, clockwise", {-1, 0}, {0, -1}, {1, 0}, "M-1 0 A1 1 0 0 1 1 0"},
        {"lower half, counter-clockwise", {-1, 0}, {0, 1}, {1, 0}, "M-1 0 A1 1 0 0 0 1 0"},
        {"three quarters", {1, 0}, {-1, 0}, {0, 1}, "M1 0 A1 1 0 1 0 0 1"},
        {"quarter", {1, 0}, {0.7071, 0.7071}, {0, 1}, "M1 0 A1 1 0 0 1 0 1"},
        {"collinear points draw a line", {0, 0}, {1, 1}, {2, 2}, "M0 0 L2 2"},
        {"coincident points draw a line", {0, 0}, {0, 0}, {0, 0}, "M0 0 L0 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(arc_path(c.start, c.middle, c.end), c.path) << c.what;
    }
}

TEST(SvgWriter, TextIsSafeForXml) {
    EXPECT_EQ(xml_escape("<a & \"b\">"), "&lt;a &amp; &quot;b&quot;&gt;");
    EXPECT_EQ(xml_escape("\xC3\xA9"), "\xC3\xA9");      // é stays
    EXPECT_EQ(xml_escape("x\xFFy"), "x\xEF\xBF\xBDy");  // a stray byte
    EXPECT_EQ(xml_escape(std::string("a\0b", 3)),
              "a\xEF\xBF\xBD"
              "b");                                                 // a control character
    EXPECT_EQ(xml_escape("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // a cut sequence
    // Each ~{...} group becomes an overlined tspan, and the & between groups is still escaped.
    EXPECT_NE(text_element("~{RESET} & ~{CS}", {0, 0}, 1, 0, 0, 0, "#000")
                  .find("<tspan text-decoration=\"overline\">RESET</tspan> &amp; "
                        "<tspan text-decoration=\"overline\">CS</tspan>"),
              std::string::npos);
}

TEST(SvgWriter, NumbersAreShortAndFinite) {
    EXPECT_EQ(num(1.27), "1.27");
    // A tiny negative value prints as "0", not "-0".
    EXPECT_EQ(num(-0.00001), "0");
    EXPECT_EQ(num(2.0), "2");
    // Infinity prints as "0", so no non-finite value reaches the SVG.
    EXPECT_EQ(num(1.0 / 0.0), "0");
}

}  // namespace
}  // namespace kestrel::kicad::detail
