/*
 * Checks the KiCad symbol-library and footprint readers against fixture files and short inline
 * documents. Each test reads a whole document through read_symbol_lib or read_footprint, picks
 * symbols with choose_symbol, and compares the parsed pins, shapes, pads and properties with
 * values known from the fixture. Refusals come back as a util::Result that is not ok, and their
 * message is matched exactly or by a substring. Fixtures are found under the KICAD_FIXTURES path,
 * which the build has to define.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "kicad/footprint.hpp"
#include "kicad/symbol_lib.hpp"

namespace kestrel::kicad {
namespace {

// Reads a fixture whole in binary mode, so line endings reach the parser unchanged; a missing file
// gives an empty string rather than an exception, and the failure shows at the caller's check on
// ok().
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KICAD_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Looks a symbol up by exact name with an empty stem, so only the name decides; the name is
// printed if the lookup fails.
const Symbol& named(const SymbolLib& lib, const std::string& name) {
    util::Result<const Symbol*> s = choose_symbol(lib, name, "");
    EXPECT_TRUE(s.ok()) << name;
    return **s;
}

// DUAL has two units and six pins, and its one shape has unit 0, which is the value expected for
// it here.
TEST(SymbolLib, ReadsUnitsBodyStylesPinsAndAlternates) {
    util::Result<SymbolLib> lib = read_symbol_lib(fixture("edge_cases.kicad_sym"));
    ASSERT_TRUE(lib.ok()) << lib.error().one_line();
    EXPECT_EQ(lib->version, 20211014);
    const Symbol& dual = named(*lib, "DUAL");
    EXPECT_EQ(dual.units(), (std::vector<int>{1, 2}));
    EXPECT_DOUBLE_EQ(dual.pin_name_offset, 1.016);
    ASSERT_EQ(dual.pins.size(), 6u);
    // The C++ literal stands for the five characters I, N, backslash, quote, A.
    EXPECT_EQ(dual.pins[0].name, "IN\\\"A");
    EXPECT_EQ(dual.pins[0].unit, 1);
    EXPECT_EQ(dual.pins[1].alternates.size(), 2u);
    EXPECT_EQ(dual.pins[1].alternates[1].name, "ADC");
    EXPECT_EQ(dual.pins[2].type, "power_in");
    EXPECT_TRUE(dual.pins[2].hidden);
    EXPECT_DOUBLE_EQ(dual.pins[2].angle, 90);
    // The last pin belongs to the second body style.
    EXPECT_EQ(dual.pins[5].body_style, 2);
    EXPECT_EQ(dual.shapes.size(), 1u);
    EXPECT_EQ(dual.shapes[0].unit, 0);
    EXPECT_EQ(dual.shapes[0].fill, Fill::Background);
}

// A symbol that extends another takes the parent's pins but keeps its own Value. A symbol whose
// parent is absent does not stop the library from reading; only choosing that symbol fails.
TEST(SymbolLib, DerivedSymbolsTakeTheParentsDrawing) {
    util::Result<SymbolLib> lib = read_symbol_lib(fixture("edge_cases.kicad_sym"));
    ASSERT_TRUE(lib.ok());
    const Symbol& alt = named(*lib, "DUAL_ALT");
    EXPECT_EQ(alt.pins.size(), 6u);
    EXPECT_EQ(alt.property("Value"), "DUAL_ALT");
    util::Result<const Symbol*> orphan = choose_symbol(*lib, std::string("ORPHAN"), "");
    ASSERT_FALSE(orphan.ok());
    EXPECT_EQ(orphan.error().message, "symbol ORPHAN extends MISSING, which is not in the library");
}

// The two symbols write their hide settings in the two forms that flag_or_yes accepts, and both
// forms must set the same fields.
TEST(SymbolLib, ReadsPowerSymbolsAndBothHideForms) {
    util::Result<SymbolLib> lib = read_symbol_lib(fixture("edge_cases.kicad_sym"));
    ASSERT_TRUE(lib.ok());
    const Symbol& gnd = named(*lib, "GND");
    EXPECT_TRUE(gnd.power);
    EXPECT_TRUE(gnd.hide_pin_numbers);
    EXPECT_FALSE(gnd.hide_pin_names);
    EXPECT_DOUBLE_EQ(gnd.pin_name_offset, 0);
    const Symbol& newer = named(*lib, "NEWSTYLE");
    EXPECT_TRUE(newer.hide_pin_names);
    EXPECT_TRUE(newer.hide_pin_numbers);
    ASSERT_EQ(newer.pins.size(), 1u);
    EXPECT_TRUE(newer.pins[0].hidden);
    EXPECT_EQ(newer.pins[0].number, "A1");
    ASSERT_EQ(newer.shapes.size(), 3u);
    EXPECT_EQ(newer.shapes[0].kind, Shape::Kind::Arc);
    EXPECT_EQ(newer.shapes[1].fill, Fill::Outline);
    // The escaped newline in the fixture string arrives as a real newline character.
    EXPECT_EQ(newer.shapes[2].text, "T\nX");
    EXPECT_EQ(newer.shapes[2].h_align, -1);
    EXPECT_DOUBLE_EQ(newer.shapes[2].angle, 90);  // written in tenths of a degree by this version
}

// With no name given, the symbol named like the stem wins, else the first in file order. A name
// that is given but absent fails, even when the stem would have matched.
TEST(SymbolLib, ChoosesByNameThenStemThenFirst) {
    util::Result<SymbolLib> lib = read_symbol_lib(fixture("edge_cases.kicad_sym"));
    ASSERT_TRUE(lib.ok());
    EXPECT_EQ((*choose_symbol(*lib, std::nullopt, "GND"))->name, "GND");
    EXPECT_EQ((*choose_symbol(*lib, std::nullopt, "nothing"))->name, "DUAL");
    util::Result<const Symbol*> absent = choose_symbol(*lib, std::string("NOPE"), "GND");
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().message, "no symbol named NOPE in the library");
}

TEST(SymbolLib, RefusesOtherFormatsAndVersions) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The cases cover a legacy text library, a version that is too old, a version that is not
    // numeric, a missing version, the wrong root head and an unclosed list.
    const Case cases[] = {
        {"EESchema-LIBRARY Version 2.4\n#encoding utf-8\n", "a KiCad 5 legacy symbol library"},
        {"(kicad_symbol_lib (version 20191123))", "version 20191123 is older than the KiCad 6 format"},
        {"(kicad_symbol_lib (version abc))", "version \"abc\" is not a number"},
        {"(kicad_symbol_lib (generator x))", "has no (version ...)"},
        {"(footprint \"X\" (version 20211014))", "not a KiCad symbol library"},
        {"(kicad_symbol_lib (version 20211014)", "is not closed"},
    };
    for (const Case& c : cases) {
        util::Result<SymbolLib> lib = read_symbol_lib(c.text);
        ASSERT_FALSE(lib.ok()) << c.text;
        EXPECT_NE(lib.error().message.find(c.message), std::string::npos) << lib.error().message;
    }
    // A library with no symbols reads fine, but choosing from it fails because there is no first
    // symbol to fall back on.
    util::Result<SymbolLib> empty = read_symbol_lib("(kicad_symbol_lib (version 20231120))");
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(choose_symbol(*empty, std::nullopt, "x").ok());
}

TEST(Footprint, ReadsPadsOfEveryShape) {
    util::Result<Footprint> fp = read_footprint(fixture("edge_cases.kicad_mod"));
    ASSERT_TRUE(fp.ok()) << fp.error().one_line();
    EXPECT_FALSE(fp->legacy_module);
    EXPECT_EQ(fp->version, 20221018);
    // The seven pads are, in order: roundrect, chamfered, trapezoid (rect_delta), oval drill, then
    // a non-plated hole at index 5 and a custom pad at index 6.
    ASSERT_EQ(fp->pads.size(), 7u);
    EXPECT_DOUBLE_EQ(fp->pads[0].roundrect_ratio, 0.3);
    EXPECT_TRUE(fp->pads[1].chamfer_top_left);
    EXPECT_TRUE(fp->pads[1].chamfer_bottom_right);
    EXPECT_FALSE(fp->pads[1].chamfer_top_right);
    EXPECT_DOUBLE_EQ(fp->pads[2].rect_delta.y, 0.2);
    const Pad& oval = fp->pads[3];
    // An oval drill keeps width and height apart, and its offset moves the hole away from the pad
    // centre.
    EXPECT_TRUE(oval.drill.oval);
    EXPECT_DOUBLE_EQ(oval.drill.width, 0.6);
    EXPECT_DOUBLE_EQ(oval.drill.height, 0.4);
    EXPECT_DOUBLE_EQ(oval.drill.offset.x, 0.1);
    EXPECT_DOUBLE_EQ(oval.angle, 90);
    EXPECT_TRUE(oval.on_layer("F.Cu"));
    EXPECT_TRUE(oval.on_layer("B.Cu"));
    EXPECT_EQ(fp->pads[5].type, "np_thru_hole");
    // A non-plated hole may carry an empty pad number.
    EXPECT_EQ(fp->pads[5].number, "");
    const Pad& custom = fp->pads[6];
    EXPECT_EQ(custom.anchor_shape, "circle");
    ASSERT_EQ(custom.primitives.size(), 3u);
    EXPECT_EQ(custom.primitives[0].kind, Shape::Kind::Polygon);
    EXPECT_EQ(custom.primitives[0].fill, Fill::Outline);
    EXPECT_EQ(custom.primitives[2].kind, Shape::Kind::Circle);
    // The custom pad sits on the back copper layer only.
    EXPECT_TRUE(custom.on_layer("B.Cu"));
    EXPECT_FALSE(custom.on_layer("F.Cu"));
}

// Text and graphics share one shapes list in file order. A hidden item gets " hidden" appended, so
// visibility is checked in the same comparison as the layer.
TEST(Footprint, ReadsGraphicsAndTextOnTheirLayers) {
    util::Result<Footprint> fp = read_footprint(fixture("edge_cases.kicad_mod"));
    ASSERT_TRUE(fp.ok());
    std::vector<std::string> seen;
    for (const Shape& s : fp->shapes) {
        seen.push_back(s.layer + (s.hidden ? " hidden" : ""));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"F.SilkS", "F.Fab hidden", "F.Fab", "F.SilkS", "F.CrtYd", "B.SilkS",
                                              "F.Fab", "Dwgs.User"}));
    EXPECT_EQ(fp->shapes[0].text, "REF**");
    EXPECT_EQ(fp->shapes[0].field, "Reference");
    EXPECT_EQ(fp->shapes[2].field, "user");
    // Index 5 is the shape on B.SilkS, a circle of radius 1.
    EXPECT_DOUBLE_EQ(fp->shapes[5].radius, 1);
}

// The older form is read through the same function and flagged with legacy_module.
TEST(Footprint, ReadsTheOlderModuleForm) {
    util::Result<Footprint> fp = read_footprint(fixture("old_module.kicad_mod"));
    ASSERT_TRUE(fp.ok()) << fp.error().one_line();
    EXPECT_TRUE(fp->legacy_module);
    EXPECT_EQ(fp->name, "OLD_FORM");
    ASSERT_EQ(fp->pads.size(), 2u);
    EXPECT_EQ(fp->pads[0].number, "1");
    EXPECT_EQ(fp->pads[0].shape, "rect");
    EXPECT_TRUE(fp->pads[0].drill.present);
    // (start centre) (end first point) (angle 90): a quarter turn from (1,0) ends at (0,1).
    const Shape& arc = fp->shapes[2];
    ASSERT_EQ(arc.kind, Shape::Kind::Arc);
    EXPECT_NEAR(arc.points[2].x, 0, 1e-9);
    EXPECT_NEAR(arc.points[2].y, 1, 1e-9);
    EXPECT_TRUE(fp->shapes[1].hidden);
    EXPECT_EQ(fp->shapes[1].text, "OLD_FORM");
}

// Refused are a symbol library, the KiCad 5 text footprint format and a version that contains
// letters.
TEST(Footprint, RefusesOtherDocuments) {
    EXPECT_FALSE(read_footprint("(kicad_symbol_lib (version 20211014))").ok());
    EXPECT_FALSE(read_footprint("PCBNEW-LibModule-V1  Mon 01 Jan 2013\n").ok());
    EXPECT_FALSE(read_footprint("(footprint \"X\" (version 2021a))").ok());
}

}  // namespace
}  // namespace kestrel::kicad
