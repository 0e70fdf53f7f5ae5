#include "import/check.hpp"

#include <sys/stat.h>
#include <zlib.h>
#include <algorithm>

#include "test_support.hpp"

using namespace kestrel;
using kestrel::testing::ScopedTempDir;
using kestrel::testing::write_file;
namespace fs = std::filesystem;

namespace {

const std::string k_bom = "\xEF\xBB\xBF";
const std::string k_pdf = "%PDF-1.7\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";
const std::string k_step =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nENDSEC;\nDATA;\nENDSEC;\n"
    "END-ISO-10303-21;\n";
const std::string k_lbr =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE eagle SYSTEM \"eagle.dtd\">\n"
    "<eagle version=\"9.6.2\"><drawing></drawing></eagle>\n";
const std::string k_compound = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');

// gzip of `text` followed by `padding` spaces, as a compressed model (or a
// bomb) arrives; the padding is fed in pieces, never held whole.
std::string gzip(const std::string& text, size_t padding = 0) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    std::string chunk(1 << 20, '\0');
    auto pump = [&](const std::string& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk.data());
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, flush);
            out.append(chunk.data(), chunk.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    pump(text, Z_NO_FLUSH);
    const std::string spaces(1 << 20, ' ');
    for (size_t left = padding; left > 0; left -= std::min(left, spaces.size())) {
        pump(spaces.substr(0, std::min(left, spaces.size())), Z_NO_FLUSH);
    }
    pump("", Z_FINISH);
    deflateEnd(&z);
    return out;
}

}  // namespace

TEST(FileExtension, TakesTextAfterTheLastDotOfTheLastComponent) {
    struct Case {
        const char* path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"dir/x.PDF", "PDF"},           {"a.b/x.tar.zip", "zip"},
        {"dir.d/README", std::nullopt},              // the dot of a folder does not count
        {".hidden", std::nullopt},                   // a leading dot is no extension separator
        {"..", std::nullopt},           {"x.", ""},  // a dot with nothing after it
        {"x.p\xFF", std::nullopt},                   // not valid UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(import::file_extension(c.path), c.expected) << c.path;
    }
}

TEST(Classify, MapsExtensionsToStoredNamesInAnyCase) {
    struct Case {
        const char* path;
        import::FileKind kind;
        const char* stored;
        bool gzip;
    };
    const Case cases[] = {
        {"d.PDF", import::FileKind::Datasheet, "pdf", false},
        {"m.STP", import::FileKind::Model3d, "step", false},  // stored under the one STEP name
        {"m.Step", import::FileKind::Model3d, "step", false},
        {"m.stpZ", import::FileKind::Model3d, "step", true},  // compressed models are stored decompressed
        {"m.step.GZ", import::FileKind::Model3d, "step", true},
        {"m.stp.gz", import::FileKind::Model3d, "step", true},
        {"m.wrl", import::FileKind::VrmlModel, "wrl", false},
        {"m.WRZ", import::FileKind::VrmlModel, "wrl", true},
        {"m.wrl.gz", import::FileKind::VrmlModel, "wrl", true},
        {"s.KiCad_Sym", import::FileKind::KicadSymbol, "kicad_sym", false},
        {"f.kicad_mod", import::FileKind::KicadFootprint, "kicad_mod", false},
        {"e.LBR", import::FileKind::EagleLibrary, "lbr", false},
        {"a.schlib", import::FileKind::AltiumSchematic, "SchLib", false},  // Altium keeps mixed case
        {"a.PCBLIB", import::FileKind::AltiumPcb, "PcbLib", false},
        {"a.intlib", import::FileKind::AltiumIntegrated, "IntLib", false},
        {"a.LibPkg", import::FileKind::AltiumPackage, "LibPkg", false},
        {"bundle.ZIP", import::FileKind::Archive, "", false},
    };
    for (const Case& c : cases) {
        std::optional<import::Classification> got = import::classify(c.path);
        ASSERT_TRUE(got) << c.path;
        EXPECT_EQ(got->kind, c.kind) << c.path;
        EXPECT_EQ(got->stored_extension, c.stored) << c.path;
        EXPECT_EQ(got->gzip, c.gzip) << c.path;
        EXPECT_EQ(got->checked, c.kind != import::FileKind::Archive) << c.path;
    }
    for (const char* skipped : {"notes.txt", "README", ".hidden", "x.pdf.bak", "x.", "x.pdf.gz", "x.gz", ".gz"}) {
        EXPECT_FALSE(import::classify(skipped)) << skipped;
    }
}

TEST(CheckContent, JudgesRealShapesAndTheirDamage) {
    ScopedTempDir tmp;
    struct Case {
        const char* name;
        std::string content;
        const char* failure;  // message before ": {path}", or nullptr when the check passes
    };
    const std::string html_pdf = "file looks like HTML (probably a CDN denial / 404 page), not a pdf";
    const Case cases[] = {
        {"ok.pdf", k_pdf, nullptr},
        // PDF readers take leading bytes before %PDF- within the first 1 KB.
        {"bom.pdf", k_bom + k_pdf, nullptr},
        {"newline.pdf", "\r\n" + k_pdf, nullptr},
        {"junk-before.pdf", std::string(1000, 'j') + k_pdf, nullptr},
        {"too-far.pdf", std::string(1020, 'j') + k_pdf, "not a real PDF (missing %PDF magic)"},
        {"padded.pdf", k_pdf + std::string(1000, '\0'), nullptr},
        {"padded-too-much.pdf", k_pdf + std::string(1030, '\0'), "looks truncated: no %%EOF in its last 1 KB"},
        {"half.pdf", k_pdf.substr(0, 30), "looks truncated: no %%EOF in its last 1 KB"},
        {"magic-only.pdf", "%PDF", "not a real PDF (missing %PDF magic)"},
        {"no-dash.pdf", "%PDF1.4\n%%EOF\n", "not a real PDF (missing %PDF magic)"},
        {"lower.pdf", "%pdf-1.4\n%%EOF", "not a real PDF (missing %PDF magic)"},
        {"empty.pdf", "", "not a real PDF (missing %PDF magic)"},
        {"html.pdf", "<!DOCTYPE HTML PUBLIC \"-//W3C\">", html_pdf.c_str()},
        // Markup that does not open the file, with no <head> in 32 bytes, passes the sniff.
        {"late.pdf", "   <html><body>", "not a real PDF (missing %PDF magic)"},
        {"ok.step", k_step, nullptr},
        {"bom.stp", k_bom + "\n" + k_step, nullptr},
        {"stub.step", k_step.substr(0, 40), "looks truncated: no END-ISO-10303-21; in its last 1 KB"},
        {"no-semicolon.step", "ISO-10303-21\nEND-ISO-10303-21;", "not a real STEP (missing ISO-10303-21 header)"},
        {"late.step", "/* exported */\nISO-10303-21;\nEND-ISO-10303-21;",
         "not a real STEP (missing ISO-10303-21 header)"},
        {"html.stp", "<html>", "file looks like HTML (probably a CDN denial / 404 page), not a stp"},
        {"ok.wrl", "#VRML V2.0 utf8\nShape {}\n", nullptr},
        {"text.wrl", "404 page not found\n", "not a real VRML model (missing #VRML header)"},
        {"ok.kicad_sym", "(kicad_symbol_lib (version 20211014)\n  (symbol \"X\"))\n", nullptr},
        {"ok.kicad_mod", "(footprint \"X\" (version 20221018) (layer \"F.Cu\"))\n", nullptr},
        {"old.kicad_mod", "(module X (layer F.Cu) (tedit 5A02E8C2))", nullptr},
        {"bom.kicad_mod", k_bom + "\n  (footprint \"X\")\n\n", nullptr},
        // Parentheses inside strings, escaped quotes included, do not count.
        {"strings.kicad_mod", "(footprint \"X(\" (descr \"a \\\" ) b\") (tags \")\"))", nullptr},
        {"cut.kicad_mod", "(footprint \"X\" (layer \"F.Cu\") (pad 1",
         "looks truncated: 2 parenthesis(es) left open at its end"},
        {"cut-string.kicad_sym", "(kicad_symbol_lib (symbol \"X", "looks truncated: a string is left open at its end"},
        {"extra.kicad_mod", "(footprint \"X\"))",
         "not one S-expression: text follows its closing parenthesis at byte 15"},
        {"appended.kicad_mod", "(footprint \"X\")\n<html>",
         "not one S-expression: text follows its closing parenthesis at byte 16"},
        // The markers must open the file: words elsewhere do not count.
        {"module-word.kicad_mod", "<script type=\"module\" src=\"/app.js\"></script>", "not a real KiCad footprint"},
        {"json.kicad_mod", "{\"error\":\"footprint not available\"}", "not a real KiCad footprint"},
        {"comment.kicad_sym", "# kicad_symbol_lib\n(kicad_symbol_lib)", "not a real KiCad symbol library"},
        {"ok.lbr", k_lbr, nullptr},
        {"other-xml.lbr", "<?xml version=\"1.0\"?><library/>", "not a real EAGLE library (no XML naming eagle)"},
        {"ok.schlib", k_compound, nullptr},
        {"ok.IntLib", k_compound, nullptr},
        {"bom.pcblib", k_bom + k_compound, "not a real Altium library (missing compound-file signature)"},
        {"html.intlib", "<html>", "file looks like HTML (probably a CDN denial / 404 page), not a intlib"},
        {"ini.libpkg", "[Design]\r\nVersion=1.0\r\n", nullptr},
        {"xml.libpkg", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Project/>", nullptr},
    };
    for (const Case& c : cases) {
        fs::path file = tmp.path() / c.name;
        write_file(file, c.content);
        util::Status st = import::check_content(file, file.extension().string().substr(1));
        if (c.failure == nullptr) {
            EXPECT_TRUE(st) << c.name << ": " << st.error().message;
        } else {
            ASSERT_FALSE(st) << c.name;
            EXPECT_EQ(st.error().message, std::string(c.failure) + ": " + file.string()) << c.name;
        }
    }
}

// Error pages as vendors and hosts really serve them, saved under a part
// file's name: each is refused under every checked extension, as served,
// behind a byte order mark and behind white space, and the message says which
// check refused it.
TEST(CheckContent, RefusesEveryErrorPageUnderEveryCheckedName) {
    ScopedTempDir tmp;
    const std::pair<const char*, std::string> pages[] = {
        {"bot challenge", "<!DOCTYPE html><html lang=\"en-US\"><head><title>Just a moment...</title>"},
        {"access denied", "<HTML><HEAD>\n<TITLE>Access Denied</TITLE>\n</HEAD><BODY>\n<H1>Access Denied</H1>"},
        {"nginx 403", "<html>\r\n<head><title>403 Forbidden</title></head>\r\n<body>\r\n<center><h1>403</h1>"},
        {"IIS 404",
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"http://www.w3.org/TR/xhtml1/"
         "DTD/xhtml1-strict.dtd\">\r\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>"},
        {"login wall", "<!doctype html>\n<html><head><title>Sign in</title></head><body><form action=\"/login\">"},
        {"app shell", "<script type=\"module\" crossorigin src=\"/assets/index-4f1a.js\"></script><div id=\"app\">"},
        {"template comment", "<!-- rendered by the page template -->\n<!DOCTYPE html><html><head><title>404"},
        {"S3 error",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code><Message>Access "
         "Denied</Message><RequestId>4QX2</RequestId></Error>"},
        {"JSON error", "{\"error\":\"footprint not available\",\"status\":404}"},
        {"plain 404", "404 page not found\n"},
    };
    const std::pair<const char*, const char*> kinds[] = {
        {"pdf", "not a real PDF (missing %PDF magic)"},
        {"step", "not a real STEP (missing ISO-10303-21 header)"},
        {"stp", "not a real STEP (missing ISO-10303-21 header)"},
        {"wrl", "not a real VRML model (missing #VRML header)"},
        {"kicad_sym", "not a real KiCad symbol library"},
        {"kicad_mod", "not a real KiCad footprint"},
        {"lbr", "not a real EAGLE library (no XML naming eagle)"},
        {"schlib", "not a real Altium library (missing compound-file signature)"},
        {"pcblib", "not a real Altium library (missing compound-file signature)"},
        {"intlib", "not a real Altium library (missing compound-file signature)"},
        {"libpkg", "not a real Altium library package"},
    };
    const std::pair<const char*, std::string> wrappers[] = {
        {"as served", ""}, {"BOM", k_bom}, {"white space", "\r\n \n"}};
    for (const auto& [page, body] : pages) {
        for (const auto& [wrapper, prefix] : wrappers) {
            for (const auto& [ext, refusal] : kinds) {
                fs::path file = tmp.path() / (std::string("page.") + ext);
                write_file(file, prefix + body);
                util::Status st = import::check_content(file, ext);
                std::string where = std::string(page) + ", " + wrapper + ", " + ext;
                ASSERT_FALSE(st) << where;
                const std::string html =
                    std::string("file looks like HTML (probably a CDN denial / 404 page), not a ") + ext + ": " +
                    file.string();
                const std::string typed = std::string(refusal) + ": " + file.string();
                EXPECT_TRUE(st.error().message == html || st.error().message == typed)
                    << where << ": " << st.error().message;
            }
        }
    }
}

TEST(CheckContent, DecompressesModelsWithinTheLimit) {
    ScopedTempDir tmp;
    struct Case {
        const char* name;
        std::string content;
        const char* failure;
    };
    const Case cases[] = {
        {"ok.stpZ", gzip(k_step), nullptr},
        {"ok.step.gz", gzip(k_step), nullptr},
        // Two gzip members one after the other make one file.
        {"members.stp.gz", gzip(k_step.substr(0, 20)) + gzip(k_step.substr(20)), nullptr},
        {"ok.wrz", gzip("#VRML V2.0 utf8\n"), nullptr},
        {"page.wrl.gz", gzip("<html><head>"), "file looks like HTML (probably a CDN denial / 404 page), not a wrl.gz"},
        {"plain.stpz", k_step, "not a valid gzip stream"},
        {"cut.stpz", gzip(k_step).substr(0, 30), "not a valid gzip stream"},
        // A valid header followed by more than the limit (1 MiB here) of white space.
        {"bomb.step.gz", gzip("ISO-10303-21;\n", 3 << 20), "expands beyond the limit of 1 MiB"},
    };
    for (const Case& c : cases) {
        fs::path file = tmp.path() / c.name;
        write_file(file, c.content);
        std::optional<import::Classification> kind = import::classify(file);
        ASSERT_TRUE(kind) << c.name;
        util::Status st = import::check_content(file, kind->extension, 1 << 20);
        if (c.failure == nullptr) {
            EXPECT_TRUE(st) << c.name << ": " << st.error().message;
        } else {
            ASSERT_FALSE(st) << c.name;
            EXPECT_EQ(st.error().message, std::string(c.failure) + ": " + file.string()) << c.name;
        }
    }
}

TEST(CheckContent, FailsWithTheSystemsErrorWhenTheFileCannotBeRead) {
    ScopedTempDir tmp;
    util::Status missing = import::check_content(tmp.path() / "gone.pdf", "pdf");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("No such file"), std::string::npos) << missing.error().message;
    EXPECT_FALSE(import::check_content(tmp.path(), "pdf"));
    // A named pipe is refused at once instead of waiting for a writer.
    fs::path pipe = tmp.path() / "pipe.pdf";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    util::Status fifo = import::check_content(pipe, "pdf");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message, "not a regular file: " + pipe.string());
}

TEST(JudgePdf, TellsWhatAFailingFileReallyIs) {
    struct Case {
        std::string content;
        import::PdfShape shape;
    };
    const Case cases[] = {
        {k_pdf, import::PdfShape::Pdf},
        {"\n" + k_bom + k_pdf, import::PdfShape::Pdf},
        {"", import::PdfShape::Empty},
        {k_pdf.substr(0, 20), import::PdfShape::Truncated},
        {k_bom + "<!DOCTYPE html><html>", import::PdfShape::Html},
        {"\n\n  <script type=\"module\"></script>", import::PdfShape::Html},
        {"<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>", import::PdfShape::Other},
        {"%PDF", import::PdfShape::Other},
    };
    ScopedTempDir tmp;
    for (const Case& c : cases) {
        EXPECT_EQ(import::judge_pdf(c.content, c.content), c.shape) << c.content;
        write_file(tmp.path() / "x.pdf", c.content);
        util::Result<import::PdfShape> from_file = import::judge_pdf_file(tmp.path() / "x.pdf");
        ASSERT_TRUE(from_file);
        EXPECT_EQ(*from_file, c.shape) << c.content;
    }
    // Only the last 1 KB is searched for the end marker.
    std::string long_pdf = k_pdf + std::string(5000, ' ');
    write_file(tmp.path() / "long.pdf", long_pdf);
    EXPECT_EQ(*import::judge_pdf_file(tmp.path() / "long.pdf"), import::PdfShape::Truncated);
}

// The checks must never refuse a real library file: every symbol library and
// a sample of the footprints Debian ships (when installed) pass.
TEST(CheckContent, PassesRealKicadLibraryFiles) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const char* root : {"/usr/share/kicad/symbols", "/usr/share/kicad/footprints"}) {
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::string ext = it->path().extension().string();
            if (ext == ".kicad_sym" || ext == ".kicad_mod") {
                files.push_back(it->path());
            }
        }
    }
    if (files.empty()) {
        GTEST_SKIP() << "no KiCad libraries installed";
    }
    std::sort(files.begin(), files.end());
    size_t checked = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        bool symbol = files[i].extension() == ".kicad_sym";
        if (!symbol && i % 10 != 0) {
            continue;
        }
        util::Status st = import::check_content(files[i], files[i].extension().string().substr(1));
        EXPECT_TRUE(st) << st.error().message;
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}
