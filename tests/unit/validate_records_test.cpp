/*
 * Tests how validation records are read. normalize_source maps free-text sources to slugs by the
 * first keyword rule that matches, and the arbiter and quarry result readers keep content they do
 * not recognise rather than failing.
 */
#include <gtest/gtest.h>

#include "validate/records.hpp"
#include "validate/validate.hpp"

namespace kestrel {
namespace {

using util::json;

TEST(NormalizeSource, FirstMatchingKeywordRuleWins) {
    const struct {
        const char* source;
        const char* slug;  // nullptr: no rule applies
    } cases[] = {
        {"Ultra Librarian via DigiKey", "digikey"},  // the digikey rule comes before ultra librarian
        {"ULTRALIBRARIAN", "cse_ul"},
        {"componentsearchengine.com", "cse_ul"},
        {"SnapEDA", "snapmagic"},
        {"the vendor site", "manufacturer"},
        {"mfr:ti.com", "manufacturer"},
        {"LCSC", "lcsc"},
        {"Octopart", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        std::optional<std::string> slug = validate::normalize_source(c.source);
        if (c.slug == nullptr) {
            EXPECT_FALSE(slug) << c.source;
        } else {
            // value_or gives a readable failure message when a slug was expected but none came
            // back.
            EXPECT_EQ(slug.value_or("(none)"), c.slug) << c.source;
        }
    }
}

TEST(ArbiterResult, KeepsEveryVariantMemberAndReadsUnknownActionsAsUnknown) {
    // brand_new names no known hint action, so it must become UnknownHint, with its other members
    // ignored.
    json doc = json::parse(R"({"schema_version":"1","status":"divergent","exit_code":-3,"mpn":"X",
        "hints":[{"action":"brand_new","anything":[1]},{"action":"accept_with_caveats","caveats":["a"]}],
        "variants":[{"kind":"k","z":null,"a":{"n":1}}]})");
    util::Result<validate::ArbiterResult> r = validate::parse_arbiter_result(doc);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->exit_code, -3);
    ASSERT_EQ(r->hints.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<validate::UnknownHint>(r->hints[0]));
    EXPECT_EQ(std::get<validate::AcceptWithCaveats>(r->hints[1]).caveats, std::vector<std::string>{"a"});
    // Compact output, selected by -1, shows every variant member kept, nested object and null
    // included, with keys in sorted order.
    EXPECT_EQ(util::dump_json(validate::variant_json(r->variants[0]), -1), R"({"a":{"n":1},"kind":"k","z":null})");
}

TEST(QuarryResult, ListsAndOutputsDefaultToEmpty) {
    // Only the required members are given; hints and review_required must default to empty lists,
    // and outputs and summary to absent values.
    json doc = json::parse(R"({"schema_version":"1","status":"ok","exit_code":0,"mpn":"X","datasheet_used":"d.pdf"})");
    util::Result<validate::QuarryResult> r = validate::parse_quarry_result(doc);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->hints.empty());
    EXPECT_TRUE(r->review_required.empty());
    EXPECT_FALSE(r->outputs);
    EXPECT_FALSE(r->summary);
}

}  // namespace
}  // namespace kestrel
