/*
 * Tests that library_json, the route's own JSON writer, emits exactly the bytes that dump_json
 * produces from the inventory's to_json. The first test uses a hand-built summary full of awkward
 * strings and numbers. The second scans a temporary folder. It then grows that folder by 600 chips
 * and compares the streamed body from library_body, joined by whole_body, with the same reference.
 */
#include "serve/library_json.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "test_support.hpp"

using kestrel::inventory::ChipRow;
using kestrel::inventory::LibrarySummary;
using kestrel::inventory::SourceEntry;
namespace fs = std::filesystem;

namespace {

// What the inventory's own JSON form serialises to; the route must match it byte for byte.
std::string reference(const LibrarySummary& summary) {
    return kestrel::util::dump_json(kestrel::inventory::to_json(summary), -1);
}

void write(const fs::path& path, const std::string& bytes) {
    // Writes raw bytes in binary mode so the content lands unchanged; the parent folder must
    // already exist.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(LibraryJson, MatchesTheInventoryFormForAwkwardValues) {
    ChipRow odd;
    // The mpn mixes a quote, a backslash, tab, newline and other low control bytes, all of which
    // the writers must escape the same way.
    odd.mpn = "A\"B\\C\x01\x1f\x7f\t\n\r\b\f";
    odd.vendor = "Ma\xc3\xa9ker \xe2\x80\x94 \xf0\x9f\x94\xa5";  // é, an em dash, an emoji
    // These fields hold byte sequences that are not valid UTF-8, so both writers have to handle
    // bad input identically.
    odd.package = "bad \xff\xfe utf8";
    odd.family = "surrogate \xed\xa0\x80 and overlong \xc0\xaf";
    odd.fully_bundled = true;
    // This is the largest 64-bit unsigned value, checking that both writers print it the same way
    // in full.
    odd.pdf_count = 18446744073709551615ull;
    odd.size_bytes = 0;
    odd.files = {"a.pdf", "\xe6\x97\xa5.step", "x\xff"};
    odd.info = kestrel::util::json::parse(R"({"z":1,"a":{"nested":[1,2.5,null,"s"]},"q":"\"\u0001"})");
    odd.stock = kestrel::util::json::array({1, "two"});
    odd.authoritative_footprint_svg = "A-footprint.authoritative.svg";
    odd.validation_status = "";
    odd.validation_variants = {"pinout", "pad \"size\""};
    odd.file_provenance = kestrel::util::json::object();
    odd.symbol_sources = {SourceEntry{"quarry", "Quarry", true, false}, SourceEntry{"x\"y", "X\nY", false, true}};
    // thumb_errors gets plain text instead of an object, another shape the writers must agree on.
    odd.thumb_errors = "not an object";

    LibrarySummary summary;
    // A default ChipRow sits beside the odd one so that empty fields are compared as well.
    summary.chips = {ChipRow{}, odd};
    summary.total_size = 123456789012ull;
    summary.fully_count = 1;
    summary.stub_count = 1;
    EXPECT_EQ(kestrel::serve::library_json(summary), reference(summary));
    // An empty summary must match too, covering the no-chips case.
    EXPECT_EQ(kestrel::serve::library_json(LibrarySummary{}), reference(LibrarySummary{}));
}

TEST(LibraryJson, MatchesTheInventoryFormForAScannedLibrary) {
    kestrel::testing::ScopedTempDir tmp;
    const fs::path lib = tmp.path();
    fs::create_directories(lib / "TPS1");
    write(lib / "TPS1" / "TPS1.pdf", "%PDF-1.4");
    write(lib / "TPS1" / "TPS1.step", "ISO-10303-21;");
    write(lib / "TPS1" / "TPS1.kicad_sym", "(kicad_symbol_lib)");
    write(lib / "TPS1" / "TPS1-symbol.svg", "<svg/>");
    write(lib / "TPS1" / "TPS1-symbol.quarry.svg", "<svg/>");
    write(lib / "TPS1" / "info.json",
          R"({"manufacturer":"Texas","package":"QFN","chosen_up_axis":"yup","extra":{"k":[1]}})");
    write(lib / "TPS1" / "TPS1-file-provenance.json", R"({"TPS1.pdf":{"url":"https://x.invalid/a?b=1"}})");
    write(lib / "TPS1" / "TPS1-validation-status.json", R"({"arbiter_status":"golden","variants":["v1"]})");
    write(lib / "TPS1" / ".thumb-errors.json", R"({"chip3d":"renderer failed"})");
    // EMPTY has no files and GARBLED has an info.json that fails to parse, yet the scan below
    // still lists all three folders.
    fs::create_directories(lib / "EMPTY");
    fs::create_directories(lib / "GARBLED");
    write(lib / "GARBLED" / "info.json", "{not json");

    auto summary = kestrel::inventory::scan_library(lib);
    ASSERT_TRUE(summary.ok());
    ASSERT_EQ(summary->chips.size(), 3u);
    EXPECT_EQ(kestrel::serve::library_json(*summary), reference(*summary));

    // The streamed body is the same text, however many pieces and threads it takes.
    for (int i = 0; i < 600; ++i) {
        // Each of the 600 extra chips carries a 300-character description, which makes this body
        // far larger than the first scan's.
        fs::create_directories(lib / ("MORE" + std::to_string(i)));
        write(lib / ("MORE" + std::to_string(i)) / "info.json", R"({"description":")" + std::string(300, 'x') + "\"}");
    }
    // The library is rescanned so the reference includes the added chips.
    summary = kestrel::inventory::scan_library(lib);
    ASSERT_TRUE(summary.ok());
    auto body = kestrel::serve::library_body(lib);
    ASSERT_TRUE(body.ok());
    // The streamed source from library_body goes in the reply's last aggregate member, and
    // whole_body drains it into one string.
    kestrel::serve::Reply streamed{200, "application/json", {}, {}, *body};
    EXPECT_EQ(kestrel::serve::whole_body(streamed), reference(*summary));
}
