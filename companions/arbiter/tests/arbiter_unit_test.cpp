// Unit tests for the checker's parsers and comparisons that real library
// files rarely exercise: pin tables, the ledger, names and swaps.

#include <gtest/gtest.h>

#include "compare.hpp"
#include "inputs.hpp"

namespace kestrel::arbiter {
namespace {

TEST(PinTableFile, ReadsPinsAndRejectsWrongShapes) {
    auto ok = parse_pin_table(R"({"schema_version":"1","pins":[{"number":"1","name":"NC","type":"no_connect"},
                                  {"number":"A3","name":"~{CS}"}]})");
    ASSERT_TRUE(ok) << ok.error().one_line();
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[1].number, "A3");
    EXPECT_EQ((*ok)[1].name, "~{CS}");
    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad bad[] = {
        {"{", "not valid JSON"},
        {"[]", "not a JSON object"},
        {R"({"pins":{}})", "no pins list"},
        {R"({"pins":[3]})", "pins[0] is not an object"},
        {R"({"pins":[{"number":"1","name":"A"},{"name":"B"}]})", "pins[1] has no number"},
        {R"({"pins":[{"number":"","name":"B"}]})", "pins[0] has no number"},
        {R"({"pins":[{"number":1,"name":"B"}]})", "pins[0] has no number"},
        {R"({"pins":[{"number":"1","name":null}]})", "pins[0] has no name"},
    };
    for (const Bad& b : bad) {
        auto r = parse_pin_table(b.text);
        ASSERT_FALSE(r) << b.text;
        EXPECT_EQ(r.error().one_line(), b.error) << b.text;
    }
}

TEST(Ledger, SuggestsUntriedSourcesInLadderOrder) {
    using nlohmann::json;
    const std::vector<std::string> all = {"manufacturer", "snapmagic", "mouser", "digikey", "arrow", "cse_ul", "lcsc"};
    EXPECT_EQ(untried_sources(json()), all);
    EXPECT_EQ(untried_sources(json::parse(R"({"fetched_via_chain":"oops"})")), all);
    json info = json::parse(R"({"fetched_via_chain":[
        {"source":"manufacturer","outcome":"attempted","at":1},
        {"source":"SnapEDA","outcome":"404","at":2},
        {"source":"mouser","outcome":"empty"},
        "digikey:search page:empty",
        "UL",
        null, 7,
        {"source":"arrow","outcome":"OK","at":"3"}]})");
    // attempted does not count; SnapEDA is snapmagic; an object without `at`
    // is skipped; the string forms count (UL with outcome "?").
    EXPECT_EQ(untried_sources(info), (std::vector<std::string>{"manufacturer", "mouser", "arrow", "lcsc"}));
}

TEST(PinNames, ComparedWithoutCaseOverbarsAndDashKinds) {
    EXPECT_EQ(normalise_pin_name("~{RESET}"), "RESET");
    EXPECT_EQ(normalise_pin_name("/cs"), "CS");
    EXPECT_EQ(normalise_pin_name("CS#"), "CS");
    EXPECT_EQ(normalise_pin_name("\u2013IN"), "-IN");
    EXPECT_EQ(normalise_pin_name("V\u2212"), "V-");
    EXPECT_EQ(normalise_pin_name("~"), "");
    EXPECT_EQ(normalise_pin_name("EN / UV"), "EN/UV");
    EXPECT_TRUE(natural_less("2", "10"));
    EXPECT_TRUE(natural_less("A2", "A10"));
    EXPECT_TRUE(natural_less("B1", "AA1") == false);
    EXPECT_EQ(join_numbers({"10", "2", "A1"}), "A1, 2, 10");
}

SymbolView symbol_of(std::vector<std::pair<std::string, std::string>> pins) {
    SymbolView view;
    for (auto& [number, name] : pins) {
        view.names[number] = name;
    }
    return view;
}

TEST(Datasheet, ExchangedNamesAreSwapsOtherDifferencesAreRenames) {
    // An SOT-23 regulator whose symbol rotates the pinout, with NC and GND repeated.
    SymbolView symbol = symbol_of({{"1", "VOUT"}, {"2", "VIN"}, {"3", "GND"}, {"4", "NC"}, {"5", "EN"}, {"6", "NC"}});
    std::vector<TablePin> sheet = {{"1", "GND"},   {"2", "VOUT"}, {"3", "VIN"}, {"4", "N/C"},
                                   {"5", "~{EN}"}, {"6", "NC"},   {"7", "BYP"}};
    DatasheetDiff diff = compare_with_datasheet(symbol, sheet, {}, true);
    EXPECT_EQ(diff.swapped, (NumberSet{"1", "2", "3"}));
    EXPECT_EQ(diff.renamed, (NumberSet{"4"}));  // NC vs N/C: a name difference, not a swap
    EXPECT_EQ(diff.only_in_datasheet, (NumberSet{"7"}));
    EXPECT_TRUE(diff.only_in_symbol.empty());
    // Stub names are not compared; exposed pad pins may be absent from the table.
    SymbolView stub = symbol_of({{"1", "1"}, {"2", "2"}, {"9", "9"}});
    DatasheetDiff numbers_only = compare_with_datasheet(stub, {{"1", "VIN"}, {"2", "GND"}}, {"9"}, false);
    EXPECT_TRUE(numbers_only.swapped.empty() && numbers_only.renamed.empty() && numbers_only.only_in_symbol.empty());
}

}  // namespace
}  // namespace kestrel::arbiter
