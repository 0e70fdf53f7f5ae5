#pragma once
// What kind of file a download is, judged from its name, and whether its bytes
// look like that kind. Vendor sites often answer a download with an HTML page,
// a JSON or XML error, or a cut-off transfer saved under the requested name;
// these checks keep such files out of the library. Each file's leading marker
// must open it (after an optional UTF-8 byte order mark and white space), PDF
// and STEP files must end with their end marker, and a KiCad file must be one
// balanced S-expression. The checks run over the bytes as they stream past, so
// the copy into the library and the checks share one read of the file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/gzip.hpp"

namespace kestrel::import {

namespace fs = std::filesystem;

enum class FileKind {
    Archive,           // zip, unpacked by the import pipeline
    Datasheet,         // pdf
    Model3d,           // step, stp; stpz, step.gz, stp.gz compressed
    VrmlModel,         // wrl; wrz, wrl.gz compressed
    KicadSymbol,       // kicad_sym
    KicadFootprint,    // kicad_mod
    EagleLibrary,      // lbr
    AltiumSchematic,   // SchLib
    AltiumPcb,         // PcbLib
    AltiumIntegrated,  // IntLib
    AltiumPackage,     // LibPkg
};

struct Classification {
    FileKind kind = FileKind::Archive;
    std::string_view extension;         // the lower-cased key it was found under ("stp", "step.gz")
    std::string_view stored_extension;  // what the chip folder calls it ("step"); empty for archives
    bool checked = false;               // whether its content is checked before the copy
    bool gzip = false;                  // gzip-compressed: decompressed before the checks and the copy
};

// A decompressed model may be at most this large; a compressed file that
// expands further is refused.
constexpr std::uint64_t k_gzip_limit = 256ULL << 20;

// The final path component's text after its last '.', or nothing when the
// component has no dot, only a leading dot (".hidden"), is "..", or the text
// after the dot is not valid UTF-8.
std::optional<std::string> file_extension(const fs::path& path);

// The kind of `path` from its extension (ASCII case ignored), or nothing when
// the extension is missing or not one the library keeps. `x.step.gz` is a
// compressed STEP model; other `.gz` files are not recognised.
std::optional<Classification> classify(const fs::path& path);

struct KindRule;

// Runs the content checks of one kind over a file's bytes as they stream past.
// feed() fails as soon as the head (the first 1 KB) is judged bad, so a large
// wrong file is not read to its end; finish() judges what needs the whole file.
// Messages end with ": {path}".
class ContentCheck {
public:
    // `extension` is the lower-cased key as found ("stp", "stpz"); a kind
    // without checks (zip, unknown) passes everything.
    ContentCheck(std::string_view extension, std::string path);

    util::Status feed(std::string_view bytes);
    util::Status finish();

private:
    util::Status judge_head();
    void track_expression(std::string_view bytes);
    util::Status expression_error() const;

    std::string m_extension;  // as found, for messages
    std::string m_path;
    const KindRule* m_rule = nullptr;
    std::string m_head;  // the first bytes, until judged
    bool m_head_judged = false;
    std::string m_tail;  // the last bytes seen
    std::uint64_t m_offset = 0;

    // S-expression state for KiCad files.
    std::uint64_t m_depth = 0;
    bool m_opened = false;
    bool m_in_string = false;
    bool m_escaped = false;
    std::optional<std::uint64_t> m_trailing_at;  // where text follows the closing parenthesis
};

// A file opened for reading, closed when the object goes.
class SourceFile {
public:
    explicit SourceFile(int fd = -1) : m_fd(fd) {}
    SourceFile(SourceFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    SourceFile& operator=(SourceFile&&) = delete;
    ~SourceFile();
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Opens `path` (links followed) for reading when it is a regular file; a named
// pipe or device is refused without blocking ("not a regular file: {path}").
util::Result<SourceFile> open_regular(const fs::path& path);

// Reads `file` to its end, decompressing gzip data when `gzip` (at most
// `gzip_limit` bytes out), and hands the bytes to `sink`. Fails with the read
// error, "not a valid gzip stream: {path}", "expands beyond the limit of
// {n} MiB: {path}", or the sink's own error.
util::Status stream_file(const SourceFile& file, const fs::path& path, bool gzip, const util::ByteSink& sink,
                         std::uint64_t gzip_limit = k_gzip_limit);

// Checks the content of the file at `path` for the lower-cased `extension`
// (decompressing it first when the extension names a compressed model):
// first the HTML sniff on its first 32 bytes, then the kind's own markers.
// Kinds stored without a check (zip, unknown extensions) pass without the file
// being opened. Fails with a message naming the path, or with the file system's
// error when the file cannot be opened or read.
util::Status check_content(const fs::path& path, std::string_view extension, std::uint64_t gzip_limit = k_gzip_limit);

// The one rule for datasheets, shared by import, the PDF sweep and the
// in-browser fetch: `%PDF-` within the first 1 KB (PDF readers allow leading
// bytes) and `%%EOF` within the last 1 KB. What a file that fails it really is
// decides what the sweep tells the ledger.
enum class PdfShape {
    Pdf,        // passes the rule
    Empty,      // no bytes at all
    Html,       // an HTML page
    Truncated,  // opens like a PDF but its end is missing
    Other,      // anything else
};

// Judges a PDF from its first and last 1 KB (both the whole file when shorter).
PdfShape judge_pdf(std::string_view head, std::string_view tail);

// Reads the first and last 1 KB of `path` and judges them; fails when the file
// cannot be opened or read.
util::Result<PdfShape> judge_pdf_file(const fs::path& path);

// What a shape is, in words: "a PDF", "an empty file", "an HTML page",
// "a truncated PDF (no %%EOF in its last 1 KB)", "not a PDF".
std::string_view describe(PdfShape shape);

}  // namespace kestrel::import
