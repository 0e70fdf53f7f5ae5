/*
 * Checks the documents carried in the executable against the code that acts on them. Markdown
 * tables in the playbooks are parsed, and each row is compared with heartbeat stage parsing or
 * manufacturer detection. A JSON example is parsed, and the skill document and each playbook are
 * held to a fixed layout. Three small helpers turn text into lines, backquoted spans and the cells
 * of a table under one heading, and the tests build on them. store::k_playbooks links the skill
 * index, the playbook layout checks and the set of embedded assets.
 */
#include "store/install.hpp"

#include <map>
#include <set>

#include "heartbeat/heartbeat.hpp"
#include "sources/manufacturers.hpp"
#include "test_support.hpp"
#include "util/assets.hpp"
#include "util/json_file.hpp"
#include "util/text.hpp"

using namespace kestrel;

namespace {

// Drops the single empty piece that a final newline leaves, so a file ending in a newline has no
// empty last line.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out = util::split(text, '\n');
    if (!out.empty() && out.back().empty()) {
        out.pop_back();
    }
    return out;
}

// The backquoted spans of a line, in order.
std::vector<std::string> code_spans(std::string_view line) {
    std::vector<std::string> spans;
    std::vector<std::string> parts = util::split(line, '`');
    // Splitting on backquotes puts span contents at odd indexes. For "a `x` b `y`", the parts are
    // a, x, b, y and the spans are x and y.
    for (size_t i = 1; i < parts.size(); i += 2) {
        spans.push_back(parts[i]);
    }
    return spans;
}

// The table rows ("| a | b |" split into trimmed cells) under one "## " heading.
std::vector<std::vector<std::string>> table_rows(std::string_view text, std::string_view heading) {
    std::vector<std::vector<std::string>> rows;
    // True only while the lines being read sit under the requested heading.
    bool inside = false;
    for (const std::string& line : lines_of(text)) {
        // Every level-two heading resets the state, so collection stops at the next "## " heading.
        // A "### " line does not start with "## " and leaves it unchanged.
        if (util::starts_with(line, "## ")) {
            inside = line == heading;
            continue;
        }
        // Only lines starting "| " are rows. The |--- separator is skipped, but the header row is
        // kept for the caller to recognise.
        if (!inside || !util::starts_with(line, "| ") || util::starts_with(line, "|---")) {
            continue;
        }
        std::vector<std::string> cells;
        for (const std::string& cell : util::split(line, '|')) {
            cells.push_back(util::trim(cell));
        }
        rows.emplace_back(cells.begin() + 1, cells.end() - 1);  // drop the empty ends
    }
    return rows;
}

}  // namespace

// The agent copies the stage texts of this table into heartbeats; each must be
// read into the ledger entry the table promises.
TEST(DeployedDocuments, OutcomeTableMatchesHowHeartbeatsAreRead) {
    // A missing table yields no rows, so the size check below fails rather than letting the loop
    // check nothing.
    std::vector<std::vector<std::string>> rows =
        table_rows(store::playbook_text("sourcing-ladder.md"), "## Recording outcomes");
    // At least five rows, header included, so an emptied table cannot pass vacuously.
    ASSERT_GE(rows.size(), 5u);
    for (const std::vector<std::string>& row : rows) {
        // The header row is known by its first cell and carries no stages.
        if (row[0] == "Stage text") {
            continue;
        }
        ASSERT_EQ(row.size(), 2u);
        // One row may list several stage texts, each as its own backquoted span.
        std::vector<std::string> stages = code_spans(row[0]);
        ASSERT_FALSE(stages.empty()) << row[0];
        for (size_t i = 0; i < stages.size(); ++i) {
            std::optional<std::pair<std::string, std::string>> entry = heartbeat::stage_chain_entry(stages[i]);
            // A second cell starting with "nothing" means the stage text must yield no ledger
            // entry at all.
            if (util::starts_with(row[1], "nothing")) {
                EXPECT_FALSE(entry) << stages[i];
                continue;
            }
            // "`slug` → outcome[ / outcome][: remark]", one outcome per stage.
            std::vector<std::string> slug = code_spans(row[1]);
            ASSERT_EQ(slug.size(), 1u) << row[1];
            // The arrow is three bytes in UTF-8, hence +3 to start just after it. The outcomes end
            // at the first colon, which drops any remark: "`slug` → found / missing: note" gives
            // found and missing.
            std::string outcomes = util::trim(row[1].substr(row[1].find("\u2192") + 3));
            outcomes = outcomes.substr(0, outcomes.find(':'));
            std::vector<std::string> each;
            for (const std::string& o : util::split(outcomes, '/')) {
                each.push_back(util::trim(o));
            }
            // When the outcome count equals the stage count, they pair by position; otherwise the
            // first outcome applies to every stage.
            const std::string& expected = each.size() == stages.size() ? each[i] : each[0];
            ASSERT_TRUE(entry) << stages[i];
            EXPECT_EQ(entry->first, slug[0]) << stages[i];
            EXPECT_EQ(entry->second, expected) << stages[i];
        }
    }
}

// The vendor page table must show the page `mfr-probe` really opens.
TEST(DeployedDocuments, VendorPageTableMatchesManufacturerDetection) {
    // Keyed by the maker's name exactly as the table's first cell spells it; each part number must
    // be one that detect_manufacturer recognises.
    const std::map<std::string, std::string> sample_mpn = {
        {"Texas Instruments", "TPS62840YBGR"},
        {"STMicroelectronics", "STM32F103C8T6"},
        {"Espressif", "ESP32S3"},
        {"Nordic Semi", "NRF52840"},
        {"Microchip", "PIC16F84A"},
        {"Renesas", "R7FA2E1"},
        {"NXP", "LPC1768"},
        {"Lattice", "ICE40UP5K"},
        {"Analog Devices", "LTC3600"},
        {"Diodes Inc.", "AP2112K"},
        {"Bosch Sensortec", "BME280"},
        {"JST", "SM04B"},
        {"GCT", "USB4105"},
        {"HanRun", "HR911105A"},
        {"WAGO", "WAGO2060"},
        {"Abracon", "ABM8G"},
        {"Vishay", "CRCW0402"},
        {"E-Switch", "TL3301"},
    };
    std::vector<std::vector<std::string>> rows =
        table_rows(store::playbook_text("manufacturer-direct.md"), "## Vendor URL patterns");
    size_t checked = 0;
    for (const std::vector<std::string>& row : rows) {
        auto sample = sample_mpn.find(row[0]);
        // A row with no sample must be the header, whose first cell is Maker, so an unlisted maker
        // row fails here.
        if (sample == sample_mpn.end()) {
            EXPECT_EQ(row[0], "Maker") << "no sample MPN for this maker row";
            continue;
        }
        std::vector<std::string> urls = code_spans(row[1]);
        ASSERT_FALSE(urls.empty()) << row[0];
        std::string documented = urls[0];
        // The documented pattern's five-byte <MPN> placeholder is replaced by the sample, giving
        // the exact URL that detection must return.
        if (size_t at = documented.find("<MPN>"); at != std::string::npos) {
            documented.replace(at, 5, sample->second);
        }
        std::optional<sources::ManufacturerMatch> found = sources::detect_manufacturer(sample->second);
        ASSERT_TRUE(found) << sample->second;
        EXPECT_EQ(found->name, row[0]);
        EXPECT_EQ(found->url, documented) << row[0];
        ++checked;
    }
    // Each sample must have matched a row, so a maker missing from the table fails the count.
    EXPECT_EQ(checked, sample_mpn.size());
}

// The stock.json example is copied as written; the card reads its `mouser`
// object's `stock`, `unit_price` and `lifecycle`.
TEST(DeployedDocuments, StockExampleIsJsonWithTheFieldsTheCardReads) {
    std::string_view text = store::playbook_text("mouser-cse.md");
    // The example is the first fenced block whose body starts with a brace; body skips the three
    // backquotes and the newline.
    size_t open = text.find("```\n{");
    ASSERT_NE(open, std::string_view::npos);
    size_t body = open + 4;
    std::string_view example = text.substr(body, text.find("```", body) - body);
    // With no callback and exceptions off, bad JSON gives a discarded value instead of throwing,
    // which the next assertion checks.
    util::json doc = util::json::parse(example, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << example;
    ASSERT_TRUE(doc.contains("mouser") && doc["mouser"].is_object());
    EXPECT_TRUE(doc["mouser"]["stock"].is_number_unsigned());
    EXPECT_TRUE(doc["mouser"]["unit_price"].is_number());
    EXPECT_TRUE(doc["mouser"]["lifecycle"].is_string());
}

TEST(SkillDocument, HasFrontMatterAndTheSectionsInOrder) {
    std::string_view skill = store::skill_text();
    ASSERT_FALSE(skill.empty());
    EXPECT_TRUE(util::valid_utf8(skill));
    EXPECT_EQ(skill.back(), '\n');
    std::vector<std::string> lines = lines_of(skill);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "---");
    EXPECT_EQ(lines[1], "name: kestrel");
    // The description line must both have its key and run past 100 bytes.
    EXPECT_TRUE(util::starts_with(lines[2], "description: ") && lines[2].size() > 100) << lines[2];
    EXPECT_EQ(lines[3], "---");

    std::vector<std::string> headings;
    bool fenced = false;  // comment lines in code blocks are not headings
    for (const std::string& line : lines) {
        // The fence line toggles the state first and never starts with #, so it is never taken as
        // a heading.
        if (util::starts_with(line, "```")) {
            fenced = !fenced;
        }
        if (!fenced &&
            (util::starts_with(line, "# ") || util::starts_with(line, "## ") || util::starts_with(line, "### "))) {
            headings.push_back(line);
        }
    }
    const std::vector<std::string> expected = {
        "# kestrel",
        "## Bones",
        "## Commands",
        "### Programmatic-rule subcommands \u2014 these enforce the skill rules in code",
        "## Critical rules \u2014 these always apply",
        "## STEP + Footprint = matched pair (CRITICAL)",
        "## Playbook index \u2014 Read on demand",
        "## Velm standard passive size \u2014 proactively recommend 0402",
        "## Sister tools to lean on",
        "## Critical gotchas (one-liners)",
        "## Two-skiff-window pattern",
        "## See also",
    };
    // An exact comparison fixes both the set and the order of headings at levels one to three.
    EXPECT_EQ(headings, expected);

    // The index names every playbook by its path under the skill folder.
    for (const store::Playbook& playbook : store::k_playbooks) {
        // Each playbook must appear in the skill text as a backquoted path under playbooks/.
        std::string ref = "`playbooks/" + std::string(playbook.file) + "`";
        EXPECT_NE(skill.find(ref), std::string_view::npos) << ref;
    }
}

TEST(Playbooks, EachOpensWithTitleBlankLineAndScopeParagraph) {
    std::set<std::string> in_table;
    for (const store::Playbook& playbook : store::k_playbooks) {
        // Recorded with the skill/playbooks/ prefix that asset paths carry, so the second loop can
        // find embedded playbooks the table lacks.
        in_table.insert("skill/playbooks/" + std::string(playbook.file));
        std::string_view text = store::playbook_text(playbook.file);
        ASSERT_FALSE(text.empty()) << playbook.file;
        EXPECT_TRUE(util::valid_utf8(text)) << playbook.file;
        EXPECT_EQ(text.back(), '\n') << playbook.file;
        std::vector<std::string> lines = lines_of(text);
        ASSERT_GE(lines.size(), 5u) << playbook.file;
        EXPECT_EQ(lines[0], "# " + std::string(playbook.title) + " (kestrel playbook)");
        EXPECT_EQ(lines[1], "");
        // The third line is the scope paragraph: not empty and not a heading or list item. The
        // blank fourth line ends it after one line.
        EXPECT_TRUE(!lines[2].empty() && lines[2][0] != '#' && lines[2][0] != '-') << playbook.file;
        EXPECT_EQ(lines[3], "") << playbook.file << ": the scope is one paragraph";
    }
    // Every playbook carried in the executable is deployed.
    for (const util::Asset& asset : util::assets()) {
        if (util::starts_with(asset.path, "skill/playbooks/")) {
            EXPECT_EQ(in_table.count(std::string(asset.path)), 1u) << asset.path << " is not in the playbook table";
        }
    }
}
