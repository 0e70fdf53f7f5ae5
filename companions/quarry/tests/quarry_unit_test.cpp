// Unit tests for the extractor's parsers: base parts, pin tables,
// maker and package detection.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datasheet.hpp"
#include "part_number.hpp"
#include "pin_table.hpp"

namespace kestrel::quarry {
namespace {

// LT1763CS8-3.3#PBF shows both cuts: the head LT1763CS8 before the dash is cut after 1763, its
// last run of two digits, since the lone 8 is too short.
TEST(BasePart, CutsPackageGradeAndReelSuffixesOfRealPartNumbers) {
    struct Case {
        const char* mpn;
        const char* base;
    };
    // ESP-12F keeps the whole MPN because its head ESP has no digits and is under four characters;
    // LM7 has no two-digit run and stays whole too.
    const Case cases[] = {
        {"OPA192IDR", "OPA192"},             // TI: grade I, package D, reel R
        {"OPA192IDBVR", "OPA192"},           //
        {"TPS62840YBGR", "TPS62840"},        // wafer-scale package
        {"TPS7A0533PDBVR", "TPS7A0533"},     // letters inside the family number stay
        {"LM358DR", "LM358"},                //
        {"STM32F103C8T6", "STM32F103"},      // flash size, package, temperature range
        {"STM32G031K8T6", "STM32G031"},      //
        {"AD8605ARTZ-REEL7", "AD8605"},      // ADI: dash reel suffix
        {"LT1763CS8-3.3#PBF", "LT1763"},     // voltage option and lead-free suffix
        {"MAX3232CSE+T", "MAX3232"},         // Maxim: + lead-free, T reel
        {"LM1117IMPX-3.3/NOPB", "LM1117"},   //
        {"SN74LVC1G14DBVR", "SN74LVC1G14"},  // logic: the gate number is part of the base
        {"BSS138LT1G", "BSS138"},            // onsemi
        {"1N4148W-7-F", "1N4148"},           // Diodes
        {"ATMEGA328P-AU", "ATMEGA328"},      // Microchip: dash package code
        {"ESP32-WROOM-32E", "ESP32"},        // module: the family before the first dash
        {"NRF52840-QIAA-R", "NRF52840"},     //
        {"RP2040", "RP2040"},                // nothing to cut
        {"ne555p", "NE555"},                 // upper-cased
        {"TL072", "TL072"},                  //
        {"LM7", "LM7"},                      // no run of two digits: the whole MPN
        {"BC847", "BC847"},                  //
        {"ESP-12F", "ESP-12F"},              // head too short to stand alone
    };
    for (const Case& c : cases) {
        // Each failure prints its MPN so the case can be found.
        EXPECT_EQ(base_part(c.mpn), c.base) << c.mpn;
    }
}

// The full MPN is searched before its base, so the first case reports OPA192IDR rather than
// OPA192.
TEST(NamedPart, FindsTheMpnOrItsBaseAsAWholeToken) {
    struct Case {
        const char* text;
        const char* mpn;
        const char* found;  // nullptr: not named
    };
    // opa192 matches because named_part upper-cases the text; OPA192ID matches since only a
    // following digit breaks a token, and XOPA192 fails because a letter comes before it.
    const Case cases[] = {
        {"ORDERABLE OPA192IDR ACTIVE", "OPA192IDR", "OPA192IDR"},
        {"OPAx192 family; the OPA192 is a ...", "OPA192IDR", "OPA192"},
        {"opa192 in lower case", "OPA192IDR", "OPA192"},
        {"OPA192ID and OPA192IDBV", "OPA192IDR", "OPA192"},  // letters may follow the base
        {"the OPA1921 datasheet", "OPA192IDR", nullptr},     // a different part number
        {"XOPA192 is not it", "OPA192IDR", nullptr},         // must start a token
        {"LM358 dual op-amp", "LM358DR", "LM358"},
        {"an app note about nothing", "STM32F103C8T6", nullptr},
    };
    for (const Case& c : cases) {
        std::optional<std::string> got = named_part(c.text, c.mpn);
        if (c.found) {
            // ASSERT ends the test here when nothing was found, because got is dereferenced on the
            // next line.
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, c.found) << c.text;
        } else {
            // value_or shows what was wrongly matched.
            EXPECT_FALSE(got.has_value()) << c.text << " → " << got.value_or("");
        }
    }
}

// Pins are written as number, name and type strings in table order, so a whole table compares in
// one EXPECT_EQ.
struct TableCase {
    const char* what;
    const char* text;
    const char* package;
    std::vector<std::vector<std::string>> pins;  // number, name, type
};

// Layout text as pdftotext -layout prints real pin tables.
const TableCase k_tables[] = {
    {"name first, one package, ranges of NC pins",
     R"(
6 Pin Configuration and Functions
                     D Package 8-Pin SOIC Top View

                                Pin Functions
             PIN
                          I/O                    DESCRIPTION
     NAME          NO.
     –IN            2      I      Inverting input
     +IN            3      I      Noninverting input
     NC          1, 5, 8   —      No internal connection (can be left floating)
     OUT            6      O      Output
     V–             4      —      Negative (lowest) power supply
     V+             7      —      Positive (highest) power supply

7 Electrical Characteristics
     1   NOT   A   ROW
)",
     "SOIC-8",
     {{"2", "–IN", "input"},
      {"3", "+IN", "input"},
      {"1", "NC", "no_connect"},
      {"5", "NC", "no_connect"},
      {"8", "NC", "no_connect"},
      {"6", "OUT", "output"},
      {"4", "V–", ""},
      {"7", "V+", ""}}},
    {"number first with type words",
     R"(
PIN DESCRIPTION
  Pin No.    Pin Name     Type      Description
  1          GND          Ground    Ground
  2          VOUT         Output    Regulated output
  3          VIN          Power     Input supply
)",
     "",
     {{"1", "GND", "power_in"}, {"2", "VOUT", "output"}, {"3", "VIN", "power_in"}}},
    {"two package columns: the chip's package is read, dashes mean absent",
     R"(
Pin Functions
               PIN
  NAME      SOIC     SOT-23      I/O    DESCRIPTION
  OUT        6         1          O     Output
  V–         4         2          —     Negative supply
  +IN        3         3          I     Noninverting input
  –IN        2         4          I     Inverting input
  V+         7         5          —     Positive supply
  NC       1, 5, 8     —          —     No connection
)",
     "SOT-23-5",
     {{"1", "OUT", "output"}, {"2", "V–", ""}, {"3", "+IN", "input"}, {"4", "–IN", "input"}, {"5", "V+", ""}}},
    {"ball grid designators and a continued table across a page break",
     R"(
Pin Functions
  NAME        NO.     TYPE    DESCRIPTION
  VIN         A1      P       Supply
  SW          A2      O       Switch node
                              connected to the inductor
  GND         B1      G       Ground

Pin Functions (continued)
  NAME        NO.     TYPE    DESCRIPTION
  EN          B2      I       Enable
)",
     "",
     {{"A1", "VIN", "power_in"}, {"A2", "SW", "output"}, {"B1", "GND", "power_in"}, {"B2", "EN", "input"}}},
};

// The cases cover name-first and number-first order, ranges of NC pins split into separate pins, a
// package column chosen among two with dashes, ball designators, and a table continued after a
// page break.
TEST(PinTable, ReadsRealLayouts) {
    for (const TableCase& c : k_tables) {
        std::optional<PinTable> table = find_pin_table(c.text, c.package);
        // ASSERT stops here because table is dereferenced below.
        ASSERT_TRUE(table.has_value()) << c.what;
        std::vector<std::vector<std::string>> got;
        for (const ExtractedPin& p : table->pins) {
            got.push_back({p.number, p.name, p.type});
        }
        // The whole list is compared, so the test fails on a changed order or an extra pin, such
        // as one read from the 1 NOT A ROW line after the 7 Electrical Characteristics heading in
        // the first case.
        EXPECT_EQ(got, c.pins) << c.what;
    }
}

// Both texts pass is_heading, since PINS and FUNCTIONS contain PIN and FUNCTION; nothing is found
// because no following line splits into two or more cells.
TEST(PinTable, NothingWithoutATableOrWithATableOfContentsOnly) {
    EXPECT_FALSE(
        find_pin_table("6 Pin Configuration and Functions ........ 3\n7 Electrical Characteristics ..... 4\n", ""));
    EXPECT_FALSE(find_pin_table("Just a paragraph about pins and their functions.\n", ""));
}

// No header of the two-column table matches QFN-16, so the first column, SOIC, is read and exactly
// one note names the package.
TEST(PinTable, UnmatchedPackageColumnIsNotedForReview) {
    std::optional<PinTable> table = find_pin_table(k_tables[2].text, "QFN-16");
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->column, "SOIC");
    // ASSERT_EQ guards notes[0] below and also shows that no duplicate-pin note arises.
    ASSERT_EQ(table->notes.size(), 1u);
    EXPECT_NE(table->notes[0].find("none matched QFN-16"), std::string::npos);
}

TEST(Detect, MakerAndPackageFromDatasheetText) {
    const char* text = R"(
TEXAS INSTRUMENTS                                   OPA192
OPAx192 36-V, Precision, Rail-to-Rail Input/Output
            D Package 8-Pin SOIC Top View
PACKAGE OPTION ADDENDUM
  Orderable Device   Status   Package Type   Package Drawing   Pins   Package Qty
  OPA192IDBVR        ACTIVE   SOT-23         DBV               5      3000
  OPA192IDR          ACTIVE   SOIC           D                 8      2500
www.ti.com          Texas Instruments Incorporated
)";
    EXPECT_EQ(detect_manufacturer(text).value_or(""), "Texas Instruments");
    // The expectations tie each orderable MPN to its own ordering row: OPA192IDR reads SOIC with 8
    // pins, and OPA192IDBVR reads SOT-23 with 5.
    EXPECT_EQ(detect_package(text, "OPA192IDR").value_or(""), "SOIC-8");
    EXPECT_EQ(detect_package(text, "OPA192IDBVR").value_or(""), "SOT-23-5");
    // Without an ordering row, the "N-Pin FAMILY" phrase.
    EXPECT_EQ(detect_package(text, "OPA192IDGKR").value_or(""), "SOIC-8");
    // Text with no package or maker yields an empty optional.
    EXPECT_FALSE(detect_package("no package here", "X1").has_value());
    EXPECT_FALSE(detect_manufacturer("a text without a maker").has_value());
}

}  // namespace
}  // namespace kestrel::quarry
