/*
 * Unit tests for the chip-library inventory. Each fixture test builds a throwaway library in a
 * temporary folder, points KESTREL_LIB at it, and fills chip folders with small files, links and
 * records. It then checks what the scanners report: per-chip rows from scan_chip, library
 * summaries and their JSON from scan_library and to_json, and the lighter list_chips and
 * quick_flags. Two tests need no disk and check only the completeness levels and the gate list
 * that are derived from a hand-built ChipRow.
 */
#include "inventory/scan.hpp"

#include <unistd.h>

#include "inventory/completeness.hpp"
#include "test_support.hpp"

using namespace kestrel;
using inventory::ChipRow;
using inventory::SourceEntry;
using kestrel::testing::ScopedEnv;
using kestrel::testing::ScopedTempDir;
using kestrel::testing::write_file;
using util::json;
namespace fs = std::filesystem;

namespace {

// Fixture members are built in declaration order, so the temporary folder exists before the
// library path is taken from it and before the environment points at that path. The library folder
// itself is never created here, so a test starts with a missing root until it adds a chip.
class InventoryTest : public ::testing::Test {
protected:
    ScopedTempDir m_tmp;
    fs::path m_root = m_tmp.path() / "library";
    // The calls that take no root argument resolve the library to m_root, as the missing-root
    // error message shows. The variable must therefore be set before any of them run, and it is
    // restored when the fixture is destroyed.
    ScopedEnv m_lib{"KESTREL_LIB", m_root.string()};

    // Creates library/<mpn>/ holding `files` (name -> content).
    fs::path chip(const std::string& mpn, const std::vector<std::pair<std::string, std::string>>& files) {
        fs::path dir = m_root / mpn;
        // create_directories succeeds on an existing folder, so a second call for the same MPN
        // adds or overwrites files without clearing old ones. An empty list leaves an empty chip
        // folder.
        fs::create_directories(dir);
        for (const auto& [name, text] : files) {
            write_file(dir / name, text);
        }
        return dir;
    }

    // Wraps the two-argument scan_chip, which takes an explicit folder. On failure it records a
    // non-fatal test failure and returns a default row, so the caller's later checks still run
    // against defaults.
    ChipRow scan(const std::string& mpn) {
        util::Result<ChipRow> row = inventory::scan_chip(m_root / mpn, mpn);
        // error() is read only when the result holds no row.
        EXPECT_TRUE(row) << (row ? "" : row.error().message);
        return row ? *row : ChipRow{};
    }
};

// Flattens source entries into "method/label[/current][/thumb];" per entry, so a whole list
// compares as one string. For example, a lone current vendor entry gives "vendor/vendor/current;",
// and an empty list gives "".
std::string describe(const std::vector<SourceEntry>& entries) {
    std::string out;
    for (const SourceEntry& e : entries) {
        out += e.method + "/" + e.label + (e.current ? "/current" : "") + (e.thumb ? "/thumb" : "") + ";";
    }
    return out;
}

}  // namespace

TEST_F(InventoryTest, PresenceFlagsComeFromExactRegularFileNames) {
    struct Case {
        std::vector<std::string> files;
        // step sym mod sch pcb intlib altium lbr pdf fully
        const char* flags;
    };
    // Each flag string has one character per column, in the order of the comment above. In the
    // first case, A.stp gives step, the two KiCad files give sym and mod, A.IntLib alone gives
    // intlib and altium, A.lbr gives fusion, there is no pdf, and the row is still fully bundled.
    const Case cases[] = {
        // A full CAD bundle without a datasheet is fully bundled.
        {{"A.stp", "A.kicad_sym", "A.kicad_mod", "A.IntLib", "A.lbr"}, "1110011101"},
        // One Altium half is not Altium; the integrated library alone is.
        {{"A.step", "A.SchLib"}, "1001000000"},
        {{"A.SchLib", "A.PcbLib"}, "0001101000"},
        {{"A.SchLib", "A.IntLib"}, "0001011000"},
        // The alternative datasheet name counts.
        {{"A-datasheet.pdf"}, "0000000010"},
        // Names compare byte-exact: other case, other stem or extra suffix do not count.
        {{"A.STEP", "a.kicad_sym", "A.kicad_mod.bak", "A.schlib", "AA.pdf", "A.PDF", "A.lbr~"}, "0000000000"},
    };
    for (const Case& c : cases) {
        // chip() only adds files, so the previous case's folder is removed first; otherwise its
        // files would leak into this case's flags.
        fs::remove_all(m_root / "A");
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& f : c.files) {
            // Content is irrelevant here; only the exact names decide the flags.
            files.emplace_back(f, "x");
        }
        chip("A", files);
        ChipRow r = scan("A");
        std::string got;
        // The order of this list must match the column order of the flag strings.
        for (bool b : {r.has_step, r.has_sym, r.has_mod, r.has_altium_sch, r.has_altium_pcb, r.has_altium_intlib,
                       r.has_altium, r.has_fusion_lbr, r.has_pdf, r.fully_bundled}) {
            got += b ? '1' : '0';
        }
        EXPECT_EQ(got, c.flags) << ::testing::PrintToString(c.files);
    }
}

TEST_F(InventoryTest, ListingCountsRegularFilesFollowsLinksAndIgnoresFolders) {
    // Sizes are 5, 1, 2 and 2 bytes. The link added below contributes the 3 bytes of its target.
    fs::path dir = chip("A", {{"A.pdf", "12345"}, {"notes.pdf", "1"}, {"x.PDF", "12"}, {"info.json", "{}"}});
    write_file(m_tmp.path() / "elsewhere.kicad_sym", "abc");
    fs::create_symlink(m_tmp.path() / "elsewhere.kicad_sym", dir / "A.kicad_sym");
    // The dangling link is not listed, which is why has_mod stays false even though the exact name
    // is present.
    fs::create_symlink(m_tmp.path() / "gone", dir / "A.kicad_mod");  // dangling: not a file
    // A folder with a flag name is not listed and does not set has_step, and the scan does not
    // descend into it, so inner.pdf is neither counted nor sized.
    fs::create_directories(dir / "A.step");                          // a folder: ignored
    write_file(dir / "A.step" / "inner.pdf", "ignored");

    ChipRow r = scan("A");
    // Names are sorted by bytes, so the uppercase names come before the lowercase ones.
    EXPECT_EQ(r.files, (std::vector<std::string>{"A.kicad_sym", "A.pdf", "info.json", "notes.pdf", "x.PDF"}));
    // The total is 13: A.pdf 5, notes.pdf 1, x.PDF 2, info.json 2, and 3 for the linked symbol
    // file.
    EXPECT_EQ(r.size_bytes, 5u + 1u + 2u + 2u + 3u);
    // Only A.pdf and notes.pdf count; the ".PDF" suffix does not match, because the comparison is
    // case-sensitive.
    EXPECT_EQ(r.pdf_count, 2u);
    EXPECT_TRUE(r.has_sym);
    EXPECT_FALSE(r.has_mod);
    EXPECT_FALSE(r.has_step);
    EXPECT_TRUE(r.has_info);
}

TEST_F(InventoryTest, RecordFieldsFallBackWhenAbsentMistypedOrUnparseable) {
    struct Case {
        const char* mpn;
        const char* info;      // nullptr: no info.json
        // In the expected string, missing text falls back to "?" for vendor and package, "" for
        // family, an em dash for step_source and "z" for the chosen axis. The last column is 1
        // when no record was kept as info.
        const char* expected;  // vendor|package|family|step_source|altium_na|fusion_na|chosen_up_axis|info null
    };
    const Case cases[] = {
        {"lm358dr", nullptr, "TI|?||\u2014|0|0|z|1"},
        {"LMV321", R"({"package":"SOT-23"})", "TI|SOT-23||\u2014|0|0|z|0"},
        {"STM32F1", "not json", "ST|?||\u2014|0|0|z|1"},
        {"XYZ", R"({"manufacturer":"Acme","package":"QFN","family":"opamp","step_source":"mfr",
                   "altium_source":"not_available","fusion_source":"not_available","chosen_up_axis":"y"})",
         "Acme|QFN|opamp|mfr|1|1|y|0"},
        // Wrong types and near-miss values count as absent.
        {"XYZ2", R"({"manufacturer":7,"package":null,"family":["x"],"altium_source":"Not_Available",
                    "fusion_source":"not available","chosen_up_axis":1})",
         "?|?||\u2014|0|0|z|0"},
        // A record that is valid JSON but not an object is kept as the row's info.
        {"BME280", "[1,2]", "Bosch|?||\u2014|0|0|z|0"},
    };
    for (const Case& c : cases) {
        // Every case uses its own MPN, so no cleanup is needed between cases. The record, if any,
        // is written after the empty folder exists.
        chip(c.mpn, {});
        if (c.info) {
            write_file(m_root / c.mpn / "info.json", c.info);
        }
        ChipRow r = scan(c.mpn);
        std::string got = r.vendor + "|" + r.package + "|" + r.family + "|" + r.step_source + "|" +
                          (r.altium_not_available ? "1" : "0") + "|" + (r.fusion_not_available ? "1" : "0") + "|" +
                          r.chosen_up_axis + "|" + (r.info.is_null() ? "1" : "0");
        EXPECT_EQ(got, c.expected) << c.mpn;
        // has_info follows the file's presence alone, so unparseable "not json" still sets it
        // while leaving info null.
        EXPECT_EQ(r.has_info, c.info != nullptr) << c.mpn;
    }
}

TEST(VendorTable, FirstMatchingPrefixOfTheUpperCasedMpnWins) {
    // The misses pin that an empty MPN, a name starting with a non-ASCII byte, and names matching
    // no listed prefix all give "?".
    const std::pair<const char*, const char*> cases[] = {
        {"lm358dr", "TI"},
        {"TPS65987DDH", "TI"},
        {"tps62840", "TI"},
        {"MCXN947", "NXP"},
        {"esp32-c3", "Espressif"},
        {"ATtiny85", "Microchip"},
        {"VL53L1X", "ST"},
        {"stm32f103", "ST"},
        {"BMP390", "Bosch"},
        {"SI2302", "Vishay"},
        {"MAX3232", "ADI"},
        {"WAGO-221", "WAGO"},
        {"L7805", "?"},
        {"", "?"},
        {"AD5", "?"},
        {"\xC3\xA9LM", "?"},
    };
    for (const auto& [mpn, vendor] : cases) {
        EXPECT_EQ(inventory::vendor_for_mpn(mpn), vendor) << mpn;
    }
}

TEST_F(InventoryTest, ResultFilesFillTheirMembersAndBadOnesLeaveDefaults) {
    // Result files are found by names built from the chip's MPN, except .thumb-errors.json and
    // stock.json, which have fixed names.
    chip("A",
         {{"A-thumbs.json", R"({"thumbnails":{"threeD":{"inferredSourceUpAxis":"y"}}})"},
          {"A-extraction.result.json",
           R"({"outputs":{"footprint_svg":"/tmp/run/out/A-footprint.svg","footprint_svg_source":"quarry"}})"},
          {"A-validation-status.json",
           R"({"arbiter_status":"golden_with_variants","variants":[{"kind":"pinout"},{"kind":3},"x",{"kind":"pad"}]})"},
          {"A-file-provenance.json", R"({"A.pdf":{"content_origin":"ti"}})"},
          {".thumb-errors.json", R"({"sym":"boom"})"},
          {"stock.json", R"({"mouser":{"stock":5}})"}});
    ChipRow r = scan("A");
    EXPECT_EQ(r.inferred_up_axis, "y");
    // No chosen axis is recorded anywhere, so the chosen axis falls back to the inferred one
    // rather than to "z".
    EXPECT_EQ(r.chosen_up_axis, "y");  // no choice recorded: the inferred axis
    // Only the file name survives from the recorded absolute path.
    EXPECT_EQ(r.authoritative_footprint_svg, "A-footprint.svg");
    EXPECT_EQ(r.authoritative_footprint_svg_source, "quarry");
    EXPECT_EQ(r.validation_status, "golden_with_variants");
    // Variants keep only objects whose "kind" is a string, so {"kind":3} and "x" are dropped while
    // the order of the rest is kept.
    EXPECT_EQ(r.validation_variants, (std::vector<std::string>{"pinout", "pad"}));
    EXPECT_EQ(r.file_provenance["A.pdf"]["content_origin"], "ti");
    EXPECT_EQ(r.thumb_errors["sym"], "boom");
    EXPECT_EQ(r.stock["mouser"]["stock"], 5);

    // Chip B has each file present but mistyped, truncated, empty or not an object, so every
    // member should keep its default.
    chip("B", {{"B-thumbs.json", R"({"thumbnails":{"threeD":{"inferredSourceUpAxis":2}}})"},
               {"B-extraction.result.json", R"({"outputs":{"footprint_svg":7}})"},
               {"B-validation-status.json", "{truncated"},
               {"B-file-provenance.json", ""},
               {".thumb-errors.json", "nope"},
               {"stock.json", "[]"}});
    ChipRow b = scan("B");
    // A non-string inferred axis falls back to "z".
    EXPECT_EQ(b.inferred_up_axis, "z");
    EXPECT_FALSE(b.authoritative_footprint_svg);
    EXPECT_FALSE(b.validation_status);
    EXPECT_TRUE(b.validation_variants.empty());
    EXPECT_TRUE(b.file_provenance.is_null());
    EXPECT_TRUE(b.thumb_errors.is_null());
    // "[]" parses, so stock keeps the array even though it is not an object. By contrast, "nope"
    // leaves thumb_errors null.
    EXPECT_EQ(b.stock, json::array());
    // Result files of another chip's name are not this chip's.
    chip("C", {{"A-validation-status.json", R"({"arbiter_status":"golden"})"}});
    EXPECT_FALSE(scan("C").validation_status);
}

TEST_F(InventoryTest, SourceEntriesNameTheCurrentFileTheExtractionAndPerOriginCopies) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        const char* symbols;
        const char* footprints;
    };
    const Case cases[] = {
        // The provenance entry's content origin wins over its discovery source.
        {{{"A.kicad_sym", "x"},
          {"A-symbol.svg", "x"},
          {"A-file-provenance.json",
           R"({"A.kicad_sym":{"content_origin":"snapmagic","discovery_source":"mouser"},
               "A.kicad_mod":{"discovery_source":"digikey"}})"},
          {"A.kicad_mod", "x"}},
         "snapmagic/SnapEDA/current/thumb;",
         "digikey/DigiKey/current;"},
        // Then the record's source_of_record, then "vendor".
        {{{"A.kicad_sym", "x"}, {"A.kicad_mod", "x"}, {"info.json", R"({"source_of_record":{"symbol":"ul"}})"}},
         "ul/Ultra Librarian/current;",
         "vendor/vendor/current;"},
        // The extraction is current only when there is no current file.
        {{{"A-symbol.extracted.json", "{}"},
          {"A-symbol.quarry.svg", "x"},
          {"A-footprint.extracted.json", "{}"},
          {"A-footprint.quarry.svg", "x"},
          {"A.kicad_mod", "x"}},
         "quarry/quarry \u00b7 datasheet/current/thumb;",
         "vendor/vendor/current;quarry/quarry \u00b7 datasheet/thumb;"},
        // An extraction without its preview adds nothing.
        {{{"A-symbol.extracted.json", "{}"}}, "", ""},
        // Per-origin copies in byte order; dotted, empty and "extracted" methods are
        // skipped, and a method already listed is not repeated.
        {{{"A.kicad_sym", "x"},
          {"A.snapmagic.kicad_sym", "x"},
          {"A-symbol.snapmagic.svg", "x"},
          {"A.ul.kicad_sym", "x"},
          {"A.Custom.kicad_sym", "x"},
          {"A.a.b.kicad_sym", "x"},
          {"A..kicad_sym", "x"},
          {"A.extracted.kicad_sym", "x"},
          {"A.vendor.kicad_sym", "x"},
          {"A.ul.kicad_mod", "x"}},
         "vendor/vendor/current;Custom/Custom;snapmagic/SnapEDA/thumb;ul/Ultra Librarian;",
         "ul/Ultra Librarian;"},
    };
    for (const Case& c : cases) {
        // The same cleanup as in the flag test, so each case sees only its own files.
        fs::remove_all(m_root / "A");
        chip("A", c.files);
        ChipRow r = scan("A");
        EXPECT_EQ(describe(r.symbol_sources), c.symbols);
        EXPECT_EQ(describe(r.footprint_sources), c.footprints);
    }
}

TEST(SourceLabels, KnownSlugsHaveDisplayNamesOthersAreTheirOwn) {
    // Unknown slugs pass through unchanged, including a capitalised "Mouser" and the empty slug.
    const std::pair<const char*, const char*> cases[] = {
        {"ul", "Ultra Librarian"},
        {"cse", "Component Search"},
        {"mfr", "Manufacturer"},
        {"snapmagic", "SnapEDA"},
        {"kicad_community", "KiCad community"},
        {"quarry", "quarry \u00b7 datasheet"},
        {"Mouser", "Mouser"},
        {"unknown", "unknown"},
        {"", ""},
    };
    for (const auto& [slug, label] : cases) {
        EXPECT_EQ(inventory::source_label(slug), label) << slug;
    }
}

TEST_F(InventoryTest, LibraryScanSortsByBytesAndTotalsTheRows) {
    // B2 holds 2+1+1+1+1 = 6 bytes and is the only fully bundled chip. B10 holds 4 one-byte files
    // whose names match no flag.
    chip("B2", {{"B2.step", "12"}, {"B2.kicad_sym", "x"}, {"B2.kicad_mod", "x"}, {"B2.IntLib", "x"}, {"B2.lbr", "x"}});
    chip("B10", {{"b", "x"}, {"B", "x"}, {"a", "x"}, {"_", "x"}});
    chip("a1", {});
    chip("Z", {});
    // A plain file at the library root is not a chip.
    write_file(m_root / "stray.txt", "not a chip");
    // A link to a folder counts only when it resolves inside the library.
    fs::create_directory_symlink(m_root / "Z", m_root / "LINKED");
    fs::create_directories(m_tmp.path() / "outside" / "OUT");
    fs::create_directory_symlink(m_tmp.path() / "outside" / "OUT", m_root / "OUT");
    // LINKED resolves to Z inside the library and is kept. OUT resolves outside and SELF resolves
    // to the library root itself; neither appears below.
    fs::create_directory_symlink(m_root, m_root / "SELF");

    util::Result<inventory::LibrarySummary> s = inventory::scan_library();
    ASSERT_TRUE(s);
    std::vector<std::string> mpns;
    for (const ChipRow& r : s->chips) {
        mpns.push_back(r.mpn);
    }
    // Rows are ordered by name bytes, not by size: "B10" sorts before "B2", and uppercase names
    // sort before "a1".
    EXPECT_EQ(mpns, (std::vector<std::string>{"B10", "B2", "LINKED", "Z", "a1"}));
    // Within a folder, file names sort by bytes as well: 'B' 0x42, '_' 0x5F, 'a' 0x61, 'b' 0x62.
    EXPECT_EQ(s->chips[0].files, (std::vector<std::string>{"B", "_", "a", "b"}));
    // Only B10 (4) and B2 (6) have bytes. LINKED points at the empty Z, so it adds nothing.
    EXPECT_EQ(s->total_size, 4u + 6u);
    EXPECT_EQ(s->fully_count, 1u);
    // The four rows other than B2 count as stubs.
    EXPECT_EQ(s->stub_count, 4u);
}

TEST_F(InventoryTest, LibraryScanOfAMissingRootIsEmptyAndOfAFileFails) {
    // The root does not exist yet; that is a success with an empty summary and zero totals, not an
    // error.
    util::Result<inventory::LibrarySummary> missing = inventory::scan_library();
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->chips.empty());
    EXPECT_EQ(missing->total_size + missing->fully_count + missing->stub_count, 0u);

    // The temporary folder exists, so this creates a regular file exactly where the library folder
    // is expected.
    write_file(m_root, "a file where the library should be");
    util::Result<inventory::LibrarySummary> broken = inventory::scan_library();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "listing " + m_root.string() + ": Not a directory");
}

TEST_F(InventoryTest, InvalidUtf8FolderNamesAreReplacedInTheRow) {
    // 0xFF is never valid UTF-8, and the trailing 0xC3 is a lead byte with no continuation. Each
    // becomes one U+FFFD in the row.
    const std::string raw = "X\xFF\xC3";
    chip(raw, {{raw + ".step", "x"}, {"n\xFE.pdf", "x"}});
    util::Result<inventory::LibrarySummary> s = inventory::scan_library();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->chips.size(), 1u);
    const ChipRow& r = s->chips[0];
    EXPECT_EQ(r.mpn, "X\uFFFD\uFFFD");
    EXPECT_TRUE(r.has_step);  // the flags still compare the bytes on disk
    // "X..." sorts before "n..." because 'X' is 0x58 and 'n' is 0x6E, so the PDF is the second
    // name.
    EXPECT_EQ(r.files[1], "n\uFFFD.pdf");
    // The replaced byte is in the stem, so the ".pdf" suffix still counts.
    EXPECT_EQ(r.pdf_count, 1u);
}

TEST_F(InventoryTest, JsonKeepsTheDeclaredMemberOrder) {
    chip("A", {{"A.kicad_sym", "x"}, {"info.json", R"({"zeta":1,"alpha":2})"}});
    util::Result<inventory::LibrarySummary> s = inventory::scan_library();
    ASSERT_TRUE(s);
    util::ordered_json out = inventory::to_json(*s);
    std::vector<std::string> keys;
    for (const auto& item : out.items()) {
        keys.push_back(item.key());
    }
    // The summary object keeps the declared member order rather than sorted key order.
    EXPECT_EQ(keys, (std::vector<std::string>{"chips", "total_size", "fully_count", "stub_count"}));

    const util::ordered_json& row = out["chips"][0];
    keys.clear();
    for (const auto& item : row.items()) {
        keys.push_back(item.key());
    }
    const std::vector<std::string> declared = {"mpn",
                                               "vendor",
                                               "package",
                                               "family",
                                               "fully_bundled",
                                               "has_step",
                                               "has_sym",
                                               "has_mod",
                                               "has_altium_sch",
                                               "has_altium_pcb",
                                               "has_altium_intlib",
                                               "has_altium",
                                               "altium_not_available",
                                               "has_fusion_lbr",
                                               "fusion_not_available",
                                               "has_pdf",
                                               "pdf_count",
                                               "has_info",
                                               "has_thumb_symbol",
                                               "has_thumb_footprint",
                                               "has_thumb_chip3d",
                                               "has_thumb_chip3d_yup",
                                               "inferred_up_axis",
                                               "chosen_up_axis",
                                               "step_source",
                                               "size_bytes",
                                               "files",
                                               "info",
                                               "stock",
                                               "authoritative_footprint_svg",
                                               "authoritative_footprint_svg_source",
                                               "validation_status",
                                               "validation_variants",
                                               "file_provenance",
                                               "symbol_sources",
                                               "footprint_sources",
                                               "thumb_errors"};
    EXPECT_EQ(keys, declared);
    EXPECT_TRUE(row["stock"].is_null());
    EXPECT_TRUE(row["validation_status"].is_null());
    EXPECT_EQ(row["step_source"], "\u2014");
    // The record inside a row comes out with sorted keys, not in its order on disk.
    EXPECT_EQ(row["info"].dump(), R"({"alpha":2,"zeta":1})");
    // A lone A.kicad_sym with no provenance or record gives one current vendor entry without a
    // thumb.
    EXPECT_EQ(row["symbol_sources"].dump(), R"([{"method":"vendor","label":"vendor","current":true,"thumb":false}])");
}

TEST_F(InventoryTest, QuickFlagsLookForFourExactNamesOfAnyKind) {
    // Quick flags look only for A.step, A.kicad_mod, A.kicad_sym and A.pdf, so A.stp and
    // A-datasheet.pdf do not count, while a folder named A.kicad_mod does.
    fs::path dir = chip("A", {{"A.stp", "x"}, {"A-datasheet.pdf", "x"}, {"A.kicad_sym", "x"}});
    fs::create_directories(dir / "A.kicad_mod");
    inventory::QuickFlags f = inventory::quick_flags("A");
    EXPECT_FALSE(f.step);
    EXPECT_TRUE(f.mod);
    EXPECT_TRUE(f.sym);
    EXPECT_FALSE(f.pdf);

    write_file(m_tmp.path() / "A.step", "outside the library");
    // An MPN of ".." reports no flags, even though a matching file exists next to the library.
    inventory::QuickFlags climbing = inventory::quick_flags("..");
    EXPECT_FALSE(climbing.step || climbing.mod || climbing.sym || climbing.pdf);

    chip("B10", {{"B10.step", "x"}});
    chip("B2", {});
    write_file(m_root / "file", "x");
    // Only folders are listed, in name byte order, each with its quick flags; the plain file at
    // the root is skipped.
    std::vector<inventory::ListedChip> listed = inventory::list_chips();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].name, "A");
    EXPECT_EQ(listed[1].name, "B10");
    EXPECT_TRUE(listed[1].flags.step);
    EXPECT_EQ(listed[2].name, "B2");
}

TEST(Completeness, LevelsAndNotesFollowTheRow) {
    ChipRow row;
    row.mpn = "A";
    // A default row with only an MPN leaves all nine levels incomplete. Each note has the MPN
    // filled in, in level order from datasheet to provenance.
    std::array<inventory::Level, inventory::k_level_count> levels = inventory::completeness_levels(row);
    const char* notes[] = {
        "fetch A.pdf from mfr \u2192 SnapMagic \u2192 Mouser \u2192 DigiKey",
        "fetch STEP from mfr or DigiKey models page",
        "fetch .kicad_sym + .kicad_mod from UL/SnapMagic/stdlib",
        "fetch .IntLib or .SchLib+.PcbLib from SnapMagic/CSE",
        "fetch .lbr from SnapMagic/CSE",
        "`kestrel thumbnails --mpn A --force`",
        "run: `kestrel validate A` (needs PDF + sym + mod)",
        "fetch stock.json from Mouser API or product page",
        "re-import with --discovery-source + --content-origin flags",
    };
    for (size_t i = 0; i < levels.size(); ++i) {
        EXPECT_FALSE(levels[i].complete) << i;
        EXPECT_EQ(levels[i].note, notes[i]) << i;
    }

    // Partial KiCad, not-available sources, a failed validation.
    row.has_sym = true;
    row.altium_not_available = true;
    row.fusion_not_available = true;
    row.validation_status = "divergent";
    levels = inventory::completeness_levels(row);
    // With only the symbol present, the KiCad note narrows to the missing footprint.
    EXPECT_EQ(levels[2].note, "fetch .kicad_mod");
    EXPECT_TRUE(levels[3].complete);
    // Not-available marks the Altium and Fusion levels complete. The Altium level still carries a
    // note, so completeness and a note can both be present.
    EXPECT_EQ(levels[3].note, "(not available from any source)");
    EXPECT_TRUE(levels[4].complete);
    // A recorded but failing validation changes the note from "run" to "re-run".
    EXPECT_EQ(levels[6].note, "re-run: `kestrel validate A`");
    row.has_sym = false;
    row.has_mod = true;
    EXPECT_EQ(inventory::completeness_levels(row)[2].note, "fetch .kicad_sym");

    // Everything present: nine complete levels without notes.
    ChipRow full;
    full.mpn = "F";
    full.has_pdf = full.has_step = full.has_sym = full.has_mod = full.has_altium = full.has_fusion_lbr = true;
    full.has_thumb_symbol = full.has_thumb_footprint = full.has_thumb_chip3d = true;
    full.validation_status = "golden";
    // These names in files are what this row gives the stock and provenance levels; the parsed
    // stock and provenance members are left at their defaults.
    full.files = {"F-file-provenance.json", "stock.json"};
    for (const inventory::Level& level : inventory::completeness_levels(full)) {
        EXPECT_TRUE(level.complete) << level.name;
        EXPECT_FALSE(level.note) << level.name;
    }
}

TEST(Completeness, GateNamesMissingCoreFilesAndStrictAddsAltiumAndFusion) {
    ChipRow row;
    row.has_step = row.has_sym = true;
    // missing_items ignores the not-available flags, so strict mode still names Altium and Fusion.
    row.altium_not_available = row.fusion_not_available = true;  // the gate ignores these
    auto joined = [](const std::vector<std::string_view>& items) {
        std::string out;
        for (std::string_view i : items) {
            out += std::string(i) + ";";
        }
        return out;
    };
    // The order is fixed: datasheet, then KiCad, then, in strict mode only, Altium and then
    // Fusion.
    EXPECT_EQ(joined(inventory::missing_items(row, false)), "datasheet.pdf;KiCad .kicad_mod;");
    EXPECT_EQ(joined(inventory::missing_items(row, true)),
              "datasheet.pdf;KiCad .kicad_mod;Altium (.SchLib+.PcbLib OR .IntLib);Fusion .lbr;");
    row.has_pdf = row.has_mod = row.has_altium = row.has_fusion_lbr = true;
    EXPECT_TRUE(inventory::missing_items(row, true).empty());
}

TEST_F(InventoryTest, LinksNeverLeadTheScanOutOfAChipFolderOrTheLibrary) {
    write_file(m_tmp.path() / "secret.json", R"({"manufacturer":"Leak","package":"Leak"})");
    fs::path dir = chip("A", {{"A.pdf", "%PDF"}});
    // info.json is a link to a file outside the chip folder.
    fs::create_symlink(m_tmp.path() / "secret.json", dir / "info.json");
    write_file(dir / "real-stock.json", R"({"qty":1})");
    // This relative link stays inside the same folder, yet it is still not read.
    fs::create_symlink("real-stock.json", dir / "stock.json");

    // Listed as today's rules say, but never read through the link.
    ChipRow r = scan("A");
    // The links are listed and flagged like files, but nothing is parsed through them, so info and
    // stock stay null. The vendor comes from the prefix table, where "A" gives "?".
    EXPECT_TRUE(r.has_info);
    EXPECT_TRUE(r.info.is_null());
    EXPECT_TRUE(r.stock.is_null());
    EXPECT_EQ(r.vendor, "?");
    EXPECT_EQ(r.package, "?");

    // A chip folder that is a link out of the library is no chip, by name or in the listing.
    fs::create_directories(m_tmp.path() / "outside" / "B");
    write_file(m_tmp.path() / "outside" / "B" / "info.json", R"({"manufacturer":"Leak"})");
    fs::create_directory_symlink(m_tmp.path() / "outside" / "B", m_root / "B");
    fs::create_directory_symlink(m_root / "A", m_root / "C");
    // The one-argument scan_chip resolves the name inside the library. A folder link pointing
    // outside gives a successful empty optional, not an error.
    util::Result<std::optional<ChipRow>> out = inventory::scan_chip("B");
    ASSERT_TRUE(out);
    EXPECT_FALSE(*out);
    util::Result<std::optional<ChipRow>> in = inventory::scan_chip("C");
    ASSERT_TRUE(in);
    ASSERT_TRUE(*in);
    // C links to A inside the library, so it is scanned with A's files.
    EXPECT_EQ((*in)->files.front(), "A.pdf");
    std::vector<std::string> listed;
    for (const inventory::ListedChip& c : inventory::list_chips()) {
        listed.push_back(c.name);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"A", "C"}));
}

TEST_F(InventoryTest, LeftoversOfKilledWritersAreNotCounted) {
    // The numbered copy and the hidden temporary names are dropped. Similar names without those
    // exact shapes are listed, and they are sized like any other file.
    chip("A", {{"A.pdf", "12345"},
               {"A.step.kestrel-copy-4242", "123456789"},
               {".info.json.tmp.4242.0.99", "{}"},
               {".A.step.tmp.XXXXXX", "x"},
               {".A-symbol.png.tmp-4242", "png"},
               // Names that only look alike are files like any other.
               {"A.kestrel-copy-x", "1"},
               {"notes.tmp.txt", "1"},
               {".tmp.x", "1"}});
    ChipRow r = scan("A");
    EXPECT_EQ(r.files, (std::vector<std::string>{".tmp.x", "A.kestrel-copy-x", "A.pdf", "notes.tmp.txt"}));
    // A.pdf is 5 bytes, and the three look-alikes are 1 byte each.
    EXPECT_EQ(r.size_bytes, 5u + 3u);
    // The only step-like file is a dropped copy, so has_step stays false.
    EXPECT_FALSE(r.has_step);
    EXPECT_FALSE(r.has_info);
}
