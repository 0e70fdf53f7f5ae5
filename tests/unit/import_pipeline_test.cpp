/*
 * Tests the import pipeline, which copies a downloaded file or folder into the chip library under
 * an MPN, together with the helpers that infer the MPN and build provenance. The ImportPipeline
 * fixture points KESTREL_LIB and TMPDIR into a fresh temporary folder, so each test starts with an
 * empty library and its own scratch space. Tests then inspect the disk: stored names, the JSON
 * fetch log, the provenance file, permissions and leftover folders. They also check the result's
 * stored names, warnings, and error messages with their causes, and expect a failed import to
 * leave the library as it was.
 */
#include "import/import.hpp"

#include <algorithm>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.hpp"
#include "util/json_file.hpp"
#include "util/process.hpp"
#include "util/sha256.hpp"

using namespace kestrel;
using kestrel::testing::read_file;
using kestrel::testing::ScopedEnv;
using kestrel::testing::ScopedTempDir;
using kestrel::testing::write_file;
using util::json;
namespace fs = std::filesystem;

namespace {

// Minimal contents for each kind: a PDF header and trailer, a STEP frame, and KiCad symbol and
// footprint expressions that the tests below store successfully, plus the start of an HTML page.
const std::string k_pdf = "%PDF-1.7\n%%EOF\n";
const std::string k_step = "ISO-10303-21;\nHEADER;\nENDSEC;\nEND-ISO-10303-21;\n";
const std::string k_sym = "(kicad_symbol_lib (version 20211014))\n";
const std::string k_mod = "(footprint \"X\" (version 20221018))\n";
const std::string k_html = "<!DOCTYPE html><html><head><title>Access denied</title>";

// `text` compressed by the gzip tool, as vendors ship models.
std::string gzipped(const std::string& text) {
    // Runs gzip -nc with the text on standard input and returns what it writes; -n leaves out the
    // name and time, so the bytes depend only on the input. If gzip fails, the result is an empty
    // string.
    util::RunOptions options;
    options.input = text;
    util::Result<util::ProcessResult> gz = util::run({"gzip", "-nc"}, options);
    return gz && gz->success() ? gz->out : std::string();
}

// A private library and temporary folder for each test.
class ImportPipeline : public ::testing::Test {
protected:
    // Members are built in declaration order, so m_tmp exists before the paths and environment
    // overrides derived from it. They are destroyed in reverse, so both variables are restored
    // before the folder is deleted.
    ScopedTempDir m_tmp;
    fs::path m_lib = m_tmp.path() / "library";
    fs::path m_downloads = m_tmp.path() / "downloads";
    ScopedEnv m_lib_env{"KESTREL_LIB", m_lib.string()};
    // TMPDIR points at a folder that does not exist yet; tests later list it to check that no
    // unpack folders were left behind.
    ScopedEnv m_tmp_env{"TMPDIR", (m_tmp.path() / "tmp").string()};

    json read_json(const fs::path& path) { return json::parse(read_file(path)); }

    // Every name in a folder, sorted; empty when it does not exist.
    std::vector<std::string> names_in(const fs::path& dir) {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code overloads end the loop quietly on a missing or unreadable folder instead
        // of throwing, which is why a missing folder gives an empty list.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            names.push_back(it->path().filename().string());
        }
        // Sorted so comparisons do not depend on the order the directory is listed in.
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

// Pieces come from splitting at '/', blank, '-', '.' and '_', and the first piece with a letter, a
// digit and 4 to 24 bytes wins. For example, "ul_TPS62840YBGR.zip" yields "ul", which has no
// digit, and then "TPS62840YBGR", 12 bytes, which is taken. Invalid UTF-8 yields nothing.
TEST(InferMpn, TakesTheFirstPieceWithLetterAndDigitOfFourToTwentyFourBytes) {
    struct Case {
        const char* path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/home/u/Downloads/ul_TPS62840YBGR.zip", "TPS62840YBGR"},  // "ul" has no digit
        {"LM358-datasheet.pdf", "LM358"},
        {"rev 2 of STM32F103C8T6.v1.step", "STM32F103C8T6"},           // split at space, '-', '.', '_'
        {"1234.pdf", std::nullopt},                                    // no letter
        {"datasheet.pdf", std::nullopt},                               // no digit
        {"A1B.pdf", std::nullopt},                                     // 3 bytes
        {"A123456789012345678901234.pdf", std::nullopt},               // 25 bytes
        {"A12345678901234567890123.pdf", "A12345678901234567890123"},  // 24 bytes
        {".LM358", "LM358"},                                           // a leading dot is no extension
        {"downloads/NE555P/", "NE555P"},                               // a folder named with a trailing slash
        {"LM\xFF"
         "358.pdf",
         std::nullopt},  // not valid UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(import::infer_mpn(c.path), c.expected) << c.path;
    }
}

TEST(Provenance, DefaultFlagsMeanNoneAndTheSlugKeepsLettersAndDigits) {
    // No provenance when both sources are "unknown" and the URL is empty; any other value in any
    // of the three gives one.
    EXPECT_FALSE(import::provenance_from_flags("unknown", "unknown", ""));
    EXPECT_TRUE(import::provenance_from_flags("digikey", "unknown", ""));
    EXPECT_TRUE(import::provenance_from_flags("unknown", "unknown", "https://x"));
    struct Case {
        const char* discovery;
        const char* origin;
        const char* slug;
    };
    // origin_slug lowercases and keeps only ASCII letters and digits, using the discovery source
    // when the origin is empty: "Vendor X-1" becomes "vendorx1", and "Ünï" keeps only "n".
    const Case cases[] = {
        {"Ultra Librarian", "", "ultralibrarian"},  // empty origin falls back to the discovery source
        {"digikey", "Vendor X-1", "vendorx1"},
        {"digikey", "unknown", "unknown"},
        {"x", "Qu-Arry", "quarry"},
        {"x", "Ünï", "n"},  // non-ASCII letters are dropped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(import::origin_slug({c.discovery, c.origin, ""}), c.slug) << c.origin;
    }
}

TEST_F(ImportPipeline, RefusesMissingPathsUninferableNamesAndUnsafeMpns) {
    // With {} as the third argument, no provenance file is written, as a later test checks.
    util::Result<import::ImportResult> missing = import::import_path(m_downloads / "none.pdf", std::nullopt, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "path does not exist: " + (m_downloads / "none.pdf").string());

    write_file(m_downloads / "datasheet.pdf", k_pdf);
    util::Result<import::ImportResult> nameless = import::import_path(m_downloads / "datasheet.pdf", std::nullopt, {});
    ASSERT_FALSE(nameless);
    EXPECT_EQ(nameless.error().message,
              "could not infer MPN from path '" + (m_downloads / "datasheet.pdf").string() + "' — pass --mpn");

    // Each name is refused before anything is created, even though the source is a valid PDF that
    // would otherwise be stored.
    for (const char* mpn : {"..", "../escaped", "a/b", ""}) {
        util::Result<import::ImportResult> unsafe = import::import_path(m_downloads / "datasheet.pdf", mpn, {});
        ASSERT_FALSE(unsafe) << mpn;
        EXPECT_EQ(unsafe.error().message.rfind("invalid MPN '" + std::string(mpn) + "'", 0), 0u)
            << unsafe.error().message;
    }
    // None of the refused names left a folder or file outside the library, and the library root
    // itself was never made.
    EXPECT_FALSE(fs::exists(m_tmp.path() / "escaped"));
    EXPECT_FALSE(fs::exists(m_tmp.path() / "datasheet.pdf"));
    EXPECT_FALSE(fs::exists(m_lib));
}

TEST_F(ImportPipeline, StoresOneFileUnderItsMpnAndLogsTheCopy) {
    // The uppercase .PDF extension is stored as lowercase .pdf under the MPN's name, and 100
    // filler bytes after the trailer still pass the content check.
    write_file(m_downloads / "LM358-datasheet.PDF", k_pdf + std::string(100, 'x'));
    util::Result<import::ImportResult> r = import::import_path(m_downloads / "LM358-datasheet.PDF", std::nullopt, {});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->mpn, "LM358");
    EXPECT_EQ(r->chip_dir, m_lib / "LM358");
    EXPECT_EQ(r->stored, std::vector<std::string>{"LM358.pdf"});
    EXPECT_EQ(read_file(m_lib / "LM358" / "LM358.pdf"), k_pdf + std::string(100, 'x'));

    // The log is a JSON array with one entry per stored file: source path, target name, size,
    // SHA-256 of the stored bytes, a positive time stamp and the result of the content check.
    json log = read_json(m_lib / "LM358" / "LM358-fetch-log.json");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["magic_ok"], true);
    EXPECT_EQ(log[0]["size_bytes"], k_pdf.size() + 100);
    EXPECT_EQ(log[0]["src_path"], (m_downloads / "LM358-datasheet.PDF").string());
    EXPECT_EQ(log[0]["target"], "LM358.pdf");
    EXPECT_EQ(log[0]["sha256"], util::sha256_hex(k_pdf + std::string(100, 'x')));
    EXPECT_GT(log[0]["at"].get<long long>(), 0);
    // Library files end without a newline; no provenance without flags.
    std::string text = read_file(m_lib / "LM358" / "LM358-fetch-log.json");
    // Checked on the raw text, because parsing would hide a trailing newline.
    EXPECT_NE(text.back(), '\n');
    EXPECT_FALSE(fs::exists(m_lib / "LM358" / "LM358-file-provenance.json"));
}

TEST_F(ImportPipeline, BadContentFailsWithTheCheckAsCauseAndCopiesNothing) {
    fs::path page = m_downloads / "x.pdf";
    // The content check reads the bytes, not the extension, so an HTML start saved as .pdf is
    // caught.
    write_file(page, "<!DOCTYPE html><html><head>");
    util::Result<import::ImportResult> r = import::import_path(page, "NE555", {});
    ASSERT_FALSE(r);
    // The top message names the check and the path, and the single cause says what the bytes
    // looked like.
    EXPECT_EQ(r.error().message, "magic-byte check failed for " + page.string());
    ASSERT_EQ(r.error().causes.size(), 1u);
    EXPECT_EQ(r.error().causes[0],
              "file looks like HTML (probably a CDN denial / 404 page), not a pdf: " + page.string());
    // The chip folder this import created goes again.
    EXPECT_FALSE(fs::exists(m_lib / "NE555"));
}

TEST_F(ImportPipeline, UnrecognisedFileStillCreatesTheChipFolder) {
    // A .txt file matches no stored kind: the import succeeds with nothing stored, and unlike a
    // failed import it keeps the chip folder it made.
    write_file(m_downloads / "notes.txt", "hello");
    util::Result<import::ImportResult> r = import::import_path(m_downloads / "notes.txt", "X", {});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->stored.empty());
    EXPECT_TRUE(fs::is_directory(m_lib / "X"));
}

TEST_F(ImportPipeline, ReplacesACorruptLogAndAppendsOneEntryPerStoredFile) {
    // The existing log is an object rather than an array, so it is replaced; afterwards it holds
    // only the two new entries.
    write_file(m_lib / "X" / "X-fetch-log.json", "{\"not\": \"an array\"}");
    write_file(m_downloads / "a" / "one.step", k_step);
    write_file(m_downloads / "b" / "two.kicad_sym", k_sym);
    // Passing a folder walks its subfolders; each kind found is stored under the MPN with that
    // kind's extension.
    util::Result<import::ImportResult> r = import::import_path(m_downloads, "X", {});
    ASSERT_TRUE(r) << r.error().message;
    json log = read_json(m_lib / "X" / "X-fetch-log.json");
    ASSERT_EQ(log.size(), 2u);
    // A set, because the order in which folders a and b are walked is not fixed.
    std::set<std::string> targets{log[0]["target"], log[1]["target"]};
    EXPECT_EQ(targets, (std::set<std::string>{"X.step", "X.kicad_sym"}));
}

// Several files for one stored name: one is kept by a fixed rule, whatever the
// listing order, and one warning names what was kept and what was not.
TEST_F(ImportPipeline, ChoosesOneFilePerNameByAStatedRule) {
    // Each case is a group of files competing for one stored name, the path expected to win, and
    // the single warning expected.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // path under the folder, content
        std::string kept;
        std::string warning;
    };
    // About 5000 bytes larger than k_pdf, so size alone would pick it; the earlier rules must
    // override that.
    const std::string big_pdf = "%PDF-1.7\n" + std::string(5000, 'b') + "\n%%EOF\n";
    // The rules apply in order: the name carries the MPN, then the name says datasheet, then the
    // largest PDF, then the nominal density variant of a footprint (no suffix beats L and M, and
    // an explicit N beats no suffix), then byte order. Losers are listed in the rule's ranking, so
    // c.pdf (17 bytes) comes before a.pdf (15 bytes). Uppercase sorts before lowercase in byte
    // order, which is why "B.stp" wins, and .stp, .step and a gzipped .stpZ all map to one .step
    // name.
    const Case cases[] = {
        {"the name carrying the MPN wins over a larger file",
         {{"manual.pdf", big_pdf}, {"docs/TPS7A02-sheet.pdf", k_pdf}},
         "docs/TPS7A02-sheet.pdf",
         "2 files for TPS7A02.pdf: kept docs/TPS7A02-sheet.pdf (its name carries the MPN), not manual.pdf"},
        {"then the name that says datasheet",
         {{"instructions.pdf", big_pdf}, {"Datasheet_rev3.pdf", k_pdf}},
         "Datasheet_rev3.pdf",
         "2 files for TPS7A02.pdf: kept Datasheet_rev3.pdf (its name says datasheet), not instructions.pdf"},
        {"then the largest PDF",
         {{"a.pdf", k_pdf}, {"b.pdf", big_pdf}, {"c.pdf", "%PDF-1.7 c\n%%EOF\n"}},
         "b.pdf",
         "3 files for TPS7A02.pdf: kept b.pdf (the largest), not c.pdf, a.pdf"},
        {"the nominal footprint among density variants",
         {{"KiCad/RGE0024H-L.kicad_mod", k_mod},
          {"KiCad/RGE0024H-M.kicad_mod", k_mod},
          {"KiCad/RGE0024H.kicad_mod", k_mod}},
         "KiCad/RGE0024H.kicad_mod",
         "3 files for TPS7A02.kicad_mod: kept KiCad/RGE0024H.kicad_mod (the nominal density variant), not "
         "KiCad/RGE0024H-L.kicad_mod, KiCad/RGE0024H-M.kicad_mod"},
        {"an explicit N over an unmarked name",
         {{"QFN50P300X300X80-17.kicad_mod", k_mod}, {"QFN50P300X300X80-17N.kicad_mod", k_mod}},
         "QFN50P300X300X80-17N.kicad_mod",
         "2 files for TPS7A02.kicad_mod: kept QFN50P300X300X80-17N.kicad_mod (the nominal density variant), not "
         "QFN50P300X300X80-17.kicad_mod"},
        {"otherwise the first name in byte order; a compressed model competes for the same name",
         {{"b.step", k_step}, {"a.stpZ", gzipped(k_step)}, {"B.stp", k_step}},
         "B.stp",
         "3 files for TPS7A02.step: kept B.stp (first in byte order), not a.stpZ, b.step"},
    };
    int round = 0;
    for (const Case& c : cases) {
        // Each case gets its own download folder, and the MPN's chip folder is removed at the end,
        // so no case sees files from the one before.
        fs::path folder = m_downloads / std::to_string(round);
        std::string mpn = "TPS7A02";
        for (const auto& [name, content] : c.files) {
            write_file(folder / name, content);
        }
        ++round;
        util::Result<import::ImportResult> r = import::import_path(folder, mpn, {});
        ASSERT_TRUE(r) << c.what << ": " << r.error().message;
        ASSERT_EQ(r->stored.size(), 1u) << c.what;
        EXPECT_EQ(r->warnings, std::vector<std::string>{c.warning}) << c.what;
        json log = read_json(m_lib / mpn / (mpn + "-fetch-log.json"));
        // The last log entry belongs to the single stored file, so its source path shows which
        // candidate was chosen.
        EXPECT_EQ(log.back()["src_path"], (folder / c.kept).string()) << c.what;
        fs::remove_all(m_lib / mpn);
    }
}

// One bad file anywhere in a download fails the whole import: nothing is
// stored, a chip folder the import created goes, an existing one keeps its
// files untouched, and no unpack or copy leftovers remain.
TEST_F(ImportPipeline, IsWholeOrNothing) {
    write_file(m_downloads / "a" / "X9.step", k_step);
    write_file(m_downloads / "a" / "X9.kicad_sym", k_sym);
    // A footprint cut off mid-expression fails the content check, while the two files in folder a
    // are valid.
    write_file(m_downloads / "z" / "X9.kicad_mod", "(footprint \"X9\" (layer");
    util::Result<import::ImportResult> fresh = import::import_path(m_downloads, "X9", {});
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().message, "magic-byte check failed for " + (m_downloads / "z" / "X9.kicad_mod").string());
    EXPECT_FALSE(fs::exists(m_lib / "X9"));
    // The library root did not exist before this import, so it is removed along with the chip
    // folder.
    EXPECT_FALSE(fs::exists(m_lib));  // the library folder, too, was made by this import

    // The second run meets an existing chip folder holding other files; the failure must leave
    // those two files as they were and add nothing.
    write_file(m_lib / "X9" / "X9.step", "old model");
    write_file(m_lib / "X9" / "info.json", "{}");
    util::Result<import::ImportResult> again = import::import_path(m_downloads, "X9", {});
    ASSERT_FALSE(again);
    EXPECT_EQ(names_in(m_lib / "X9"), (std::vector<std::string>{"X9.step", "info.json"}));
    EXPECT_EQ(read_file(m_lib / "X9" / "X9.step"), "old model");
    // TMPDIR is empty or absent afterwards, so no unpack or copy folder from the failed import
    // remains.
    EXPECT_EQ(names_in(m_tmp.path() / "tmp"), std::vector<std::string>{});
}

// Finder and Explorer leave files beside the real ones; they are skipped in
// silence, as are named pipes, which would block a reader.
TEST_F(ImportPipeline, SkipsOperatingSystemJunkAndSpecialFiles) {
    write_file(m_downloads / "X7.step", k_step);
    // Names beginning with "._", anything under __MACOSX, .DS_Store, Thumbs.db and desktop.ini are
    // dropped without a content check or warning, so their bytes never fail the import.
    write_file(m_downloads / "._X7.step", "\0\5\26\7 Mac OS X resource fork");
    write_file(m_downloads / "__MACOSX" / "._X7.pdf", "\0\5\26\7");
    write_file(m_downloads / "__MACOSX" / "X7.pdf", "\0\5\26\7");
    write_file(m_downloads / ".DS_Store", "Bud1");
    write_file(m_downloads / "Thumbs.db", "\xD0\xCF");
    write_file(m_downloads / "desktop.ini", "[.ShellClassInfo]");
    // Named pipes are skipped rather than opened, since opening one for reading would wait for a
    // writer that never comes.
    ASSERT_EQ(::mkfifo((m_downloads / "X7.kicad_mod").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((m_downloads / "X7.zip").c_str(), 0600), 0);  // never handed to unzip
    util::Result<import::ImportResult> r = import::import_path(m_downloads, "X7", {});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->stored, std::vector<std::string>{"X7.step"});
    EXPECT_EQ(r->warnings, std::vector<std::string>{});
}

TEST_F(ImportPipeline, WarnsAboutFormatsItDoesNotKeep) {
    write_file(m_downloads / "X6.kicad_sym", k_sym);
    // A KiCad 5 library is told apart from a SPICE model of the same name by its content: only the
    // first draws a warning with conversion advice, and the IGES model draws one too.
    write_file(m_downloads / "kicad5" / "X6.lib", "EESchema-LIBRARY Version 2.4\n#encoding utf-8\n");
    write_file(m_downloads / "spice" / "X6.lib", "* SPICE model of X6\n.SUBCKT X6 1 2 3\n");  // not KiCad: silent
    write_file(m_downloads / "models" / "X6.IGS",
               "                                                                        S      1\n");
    util::Result<import::ImportResult> r = import::import_path(m_downloads, "X6", {});
    ASSERT_TRUE(r) << r.error().message;
    std::vector<std::string> warnings = r->warnings;
    // Sorted because the order of warnings follows the walk.
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "kicad5/X6.lib: KiCad 5 symbol library not imported: open it in KiCad 6 or later, save "
                            "it as .kicad_sym and import that",
                            "models/X6.IGS: IGES model not imported: the library keeps STEP models; fetch the STEP "
                            "model (or export this one as STEP) and import that",
                        }));
}

TEST_F(ImportPipeline, StoresCompressedModelsDecompressedWithOrdinaryPermissions) {
    write_file(m_downloads / "X5.stpZ", gzipped(k_step));
    // The sources get unusual modes, 0600 and 0755, so the test can check that stored files do not
    // inherit them.
    fs::permissions(m_downloads / "X5.stpZ", fs::perms(0600));
    write_file(m_downloads / "X5.kicad_mod", k_mod);
    fs::permissions(m_downloads / "X5.kicad_mod", fs::perms(0755));
    // Fixing the umask at 022 makes the expected mode 0644 whatever the source mode was; the old
    // umask is restored right after the import.
    mode_t old_umask = ::umask(022);
    util::Result<import::ImportResult> r = import::import_path(m_downloads, "X5", {});
    ::umask(old_umask);
    ASSERT_TRUE(r) << r.error().message;
    // The .stpZ is stored decompressed, under the .step name.
    EXPECT_EQ(read_file(m_lib / "X5" / "X5.step"), k_step);
    for (const char* name : {"X5.step", "X5.kicad_mod"}) {
        EXPECT_EQ(fs::status(m_lib / "X5" / name).permissions(), fs::perms(0644)) << name;
    }
    json log = read_json(m_lib / "X5" / "X5-fetch-log.json");
    for (const json& entry : log) {
        // For the decompressed model, the log records the size and hash of the stored bytes, not
        // of the gzip file.
        if (entry["target"] == "X5.step") {
            EXPECT_EQ(entry["size_bytes"], k_step.size());
            EXPECT_EQ(entry["sha256"], util::sha256_hex(k_step));
        }
    }
}

TEST_F(ImportPipeline, ACorruptCompressedModelFailsItsCheck) {
    fs::path model = m_downloads / "XR300.wrl.gz";
    // Only the first 12 bytes of gzip output are kept, so the file starts like gzip but the stream
    // ends early.
    write_file(model, gzipped("#VRML V2.0 utf8\n").substr(0, 12));
    // The MPN is inferred from the file name as XR300, the folder checked below.
    util::Result<import::ImportResult> r = import::import_path(model, std::nullopt, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "magic-byte check failed for " + model.string());
    EXPECT_EQ(r.error().causes, std::vector<std::string>{"not a valid gzip stream: " + model.string()});
    EXPECT_FALSE(fs::exists(m_lib / "XR300"));
}

TEST_F(ImportPipeline, RemovesLeftoversOfProcessesThatAreGone) {
    // A child that exits at once gives a process ID known to be gone once reaped, used to name
    // stale leftovers.
    pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    fs::path tmp = m_tmp.path() / "tmp";
    write_file(tmp / ("kestrel-" + std::to_string(child)) / "big.step", k_step);
    write_file(tmp / ("kestrel-" + std::to_string(child) + "-2") / "inner.step", k_step);
    // The parent of this test process is still running, so a folder named with its ID must be
    // kept.
    write_file(tmp / ("kestrel-" + std::to_string(::getppid())) / "busy.step", k_step);  // alive: kept
    // A name with no process ID after the prefix is not treated as an unpack folder and stays.
    write_file(tmp / "kestrel-notes" / "x", "");                                         // not an unpack folder
    for (const std::string& name : names_in(tmp)) {
        // All these folders are aged an hour, so only the process check decides; the fresh folder
        // written next is kept even though its process is gone.
        fs::last_write_time(tmp / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    // A folder changed in the last minutes may belong to a process this one cannot see.
    write_file(tmp / ("kestrel-" + std::to_string(child) + "-7") / "fresh.step", k_step);
    fs::path chip = m_lib / "XT400";
    // Partial copies in the chip folder are named after the file plus a process ID; the one for
    // the gone process is removed, and the one for the live process is kept.
    write_file(chip / ("XT400.pdf.kestrel-copy-" + std::to_string(child)), "half a cop");
    write_file(chip / ("XT400.step.kestrel-copy-" + std::to_string(::getppid())), "another's copy");
    for (const std::string& name : names_in(chip)) {
        fs::last_write_time(chip / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    write_file(m_downloads / "XT400.step", k_step);
    // The sweep of TMPDIR and of the target chip folder happens as part of this import.
    ASSERT_TRUE(import::import_path(m_downloads / "XT400.step", std::nullopt, {}));
    // Afterwards the folder holds the new log and model plus the live process's partial copy, and
    // the gone one's PDF copy is gone.
    EXPECT_EQ(names_in(chip), (std::vector<std::string>{"XT400-fetch-log.json", "XT400.step",
                                                        "XT400.step.kestrel-copy-" + std::to_string(::getppid())}));
    std::vector<std::string> kept{"kestrel-" + std::to_string(child) + "-7", "kestrel-" + std::to_string(::getppid()),
                                  "kestrel-notes"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(tmp), kept);
}

TEST_F(ImportPipeline, FollowsLinksInAUserFolderWithoutWalkingACycleTwice) {
    fs::path other = m_tmp.path() / "elsewhere";
    write_file(other / "NE555.step", k_step);
    write_file(m_tmp.path() / "private" / "sheet.pdf", k_pdf);
    write_file(m_downloads / "sub" / "NE555.kicad_mod", k_mod);
    // "back" leads from inside the folder to its own root, and "again" reaches sub a second time;
    // each real folder is walked once, so the footprint is stored once and the walk ends.
    fs::create_directory_symlink(m_downloads, m_downloads / "sub" / "back");   // a cycle
    fs::create_directory_symlink(m_downloads / "sub", m_downloads / "again");  // a second way in
    // Links to a folder and a file outside the download folder are followed, bringing in
    // NE555.step and the PDF.
    fs::create_directory_symlink(other, m_downloads / "models");
    fs::create_symlink(m_tmp.path() / "private" / "sheet.pdf", m_downloads / "NE555.pdf");

    util::Result<import::ImportResult> r = import::import_path(m_downloads, "NE555", {});
    ASSERT_TRUE(r) << r.error().message;
    std::vector<std::string> stored = r->stored;
    std::sort(stored.begin(), stored.end());
    // Exactly one stored name per kind, with the linked PDF stored under the MPN's name.
    EXPECT_EQ(stored, (std::vector<std::string>{"NE555.kicad_mod", "NE555.pdf", "NE555.step"}));
}

TEST_F(ImportPipeline, RecordsProvenanceAndPerOriginKicadCopies) {
    // An existing entry for another file, with fetched_at 1, must survive the import, and new
    // entries get a later time.
    write_file(m_lib / "X" / "X-file-provenance.json",
               R"({"X.step": {"content_origin": "old", "discovery_source": "old", "fetched_at": 1, "url": ""}})");
    write_file(m_downloads / "s.kicad_sym", k_sym);
    write_file(m_downloads / "f.kicad_mod", k_mod);
    // With discovery, origin and URL set, each stored file gets a provenance entry, and the KiCad
    // files also get copies named with the origin slug, here "ultralibrarian".
    ASSERT_TRUE(import::import_path(m_downloads, "X", import::Provenance{"digikey", "Ultra Librarian", "https://u"}));

    json prov = read_json(m_lib / "X" / "X-file-provenance.json");
    EXPECT_EQ(prov["X.step"]["content_origin"], "old");  // other entries stay
    for (const char* name : {"X.kicad_sym", "X.kicad_mod"}) {
        ASSERT_TRUE(prov.contains(name)) << name;
        EXPECT_EQ(prov[name]["content_origin"], "Ultra Librarian");
        EXPECT_EQ(prov[name]["discovery_source"], "digikey");
        EXPECT_EQ(prov[name]["url"], "https://u");
        EXPECT_GT(prov[name]["fetched_at"].get<long long>(), 1);
    }
    EXPECT_EQ(read_file(m_lib / "X" / "X.ultralibrarian.kicad_sym"), k_sym);
    EXPECT_EQ(read_file(m_lib / "X" / "X.ultralibrarian.kicad_mod"), k_mod);

    // The extractor's own origin never gets per-origin copies.
    ASSERT_TRUE(import::import_path(m_downloads / "s.kicad_sym", "Y", import::Provenance{"x", "Quarry", ""}));
    EXPECT_TRUE(fs::exists(m_lib / "Y" / "Y-file-provenance.json"));
    EXPECT_FALSE(fs::exists(m_lib / "Y" / "Y.quarry.kicad_sym"));
}

TEST_F(ImportPipeline, UnreadableFolderFailsTheWalkWithItsPath) {
    // Root ignores permission bits, so the locked folder would be read and the expected failure
    // would not occur.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every folder";
    }
    write_file(m_downloads / "locked" / "X1.step", k_step);
    // With no permissions the folder cannot be listed; access is restored before any assertion so
    // the temporary folder can still be deleted if one fails.
    fs::permissions(m_downloads / "locked", fs::perms::none);
    util::Result<import::ImportResult> r = import::import_path(m_downloads, "X1", {});
    fs::permissions(m_downloads / "locked", fs::perms::owner_all);
    ASSERT_FALSE(r);
    // The message starts with "listing", then the folder's path and a colon, followed by the
    // system's reason.
    EXPECT_EQ(r.error().message.rfind("listing " + (m_downloads / "locked").string() + ": ", 0), 0u)
        << r.error().message;
}
