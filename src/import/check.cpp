/*
 * Decides what kind of library file a path holds, by its name, and whether its bytes look like
 * that kind. classify maps a file name to a row of k_kinds. check_content opens the file with
 * open_regular and streams it through stream_file into a ContentCheck, decompressing gzip rows on
 * the way. ContentCheck's feed collects the first and last 1 KB and tracks S-expression balance,
 * and its finish gives the verdict. judge_pdf_file looks only at a PDF's first and last 1 KB and
 * describes its shape instead of failing.
 */
#include "import/check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "util/text.hpp"

namespace kestrel::import {

// How a kind's head is judged after the HTML sniff.
enum class Lead {
    Pdf,            // the marker anywhere in the first 1 KB
    Marker,         // the marker (or its alternative) opens the file after a BOM and white space
    CompoundFile,   // the marker at byte 0, exactly
    EagleXml,       // XML naming eagle
    AltiumPackage,  // Altium's project text, or XML that is not an error document
};

// A content rule, found by name from KindRow.rule; several extensions share one rule, as stp, stpz
// and step.gz all use step.
struct KindRule {
    std::string_view name;
    Lead lead;
    std::string_view marker;
    std::string_view alternative;  // a second accepted marker, or empty
    std::string_view failure;      // message before ": {path}"
    std::string_view end_marker;   // must lie in the last 1 KB, or empty
    bool expression;               // one balanced S-expression
};

namespace {

// One accepted extension. Compound keys such as step.gz are matched whole, once classify has
// rebuilt them from the last two extensions.
struct KindRow {
    std::string_view extension;  // lower-case key
    FileKind kind;
    std::string_view stored_extension;
    bool gzip;
    std::string_view rule;  // the KindRule that checks it; empty for none
};

// Every extension the library keeps, with the name it is stored under. Altium
// files keep their mixed-case names whatever case the download used.
// Compressed models are stored decompressed.
constexpr KindRow k_kinds[] = {
    {"zip", FileKind::Archive, "", false, ""},
    {"pdf", FileKind::Datasheet, "pdf", false, "pdf"},
    {"step", FileKind::Model3d, "step", false, "step"},
    {"stp", FileKind::Model3d, "step", false, "step"},
    {"stpz", FileKind::Model3d, "step", true, "step"},
    {"step.gz", FileKind::Model3d, "step", true, "step"},
    {"stp.gz", FileKind::Model3d, "step", true, "step"},
    {"wrl", FileKind::VrmlModel, "wrl", false, "wrl"},
    {"wrz", FileKind::VrmlModel, "wrl", true, "wrl"},
    {"wrl.gz", FileKind::VrmlModel, "wrl", true, "wrl"},
    {"kicad_sym", FileKind::KicadSymbol, "kicad_sym", false, "kicad_sym"},
    {"kicad_mod", FileKind::KicadFootprint, "kicad_mod", false, "kicad_mod"},
    {"lbr", FileKind::EagleLibrary, "lbr", false, "lbr"},
    {"schlib", FileKind::AltiumSchematic, "SchLib", false, "altium"},
    {"pcblib", FileKind::AltiumPcb, "PcbLib", false, "altium"},
    {"intlib", FileKind::AltiumIntegrated, "IntLib", false, "altium"},
    {"libpkg", FileKind::AltiumPackage, "LibPkg", false, "libpkg"},
};

// The signature every OLE compound file (Altium's binary libraries) opens with.
constexpr std::string_view k_compound_signature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

// find_rule takes the first rule with the requested name, so each name a KindRow uses needs one
// row here.
constexpr KindRule k_rules[] = {
    {"pdf", Lead::Pdf, "%PDF-", "", "not a real PDF (missing %PDF magic)", "%%EOF", false},
    {"step", Lead::Marker, "ISO-10303-21;", "", "not a real STEP (missing ISO-10303-21 header)", "END-ISO-10303-21;",
     false},
    {"wrl", Lead::Marker, "#VRML", "", "not a real VRML model (missing #VRML header)", "", false},
    {"kicad_sym", Lead::Marker, "(kicad_symbol_lib", "", "not a real KiCad symbol library", "", true},
    {"kicad_mod", Lead::Marker, "(footprint", "(module", "not a real KiCad footprint", "", true},
    {"lbr", Lead::EagleXml, "", "", "not a real EAGLE library (no XML naming eagle)", "", false},
    {"altium", Lead::CompoundFile, k_compound_signature, "",
     "not a real Altium library (missing compound-file signature)", "", false},
    {"libpkg", Lead::AltiumPackage, "", "", "not a real Altium library package", "", false},
};

// A file shorter than this is judged at finish on the bytes it has.
constexpr size_t k_head_size = 1024;  // the leading markers must lie within it
constexpr size_t k_tail_size = 1024;  // the end markers must lie within it
// Only the first 32 bytes are tested for HTML, so a page with a long preamble goes on to the
// kind's own marker test.
constexpr size_t k_sniff_size = 32;
// Read size for uncompressed files; chunk borders do not matter because head, tail and expression
// state all carry across feed calls.
constexpr size_t k_chunk = 64 * 1024;

// Markers an HTML page begins with (the first two) or carries (the last).
constexpr std::string_view k_doctype = "<!doctype html";
constexpr std::string_view k_html = "<html";
constexpr std::string_view k_head = "<head>";
constexpr std::string_view k_bom = "\xEF\xBB\xBF";

// Exact match, so callers pass the key already lower-cased; an unknown key gives nullptr.
const KindRow* find_kind(std::string_view key) {
    for (const KindRow& row : k_kinds) {
        if (row.extension == key) {
            return &row;
        }
    }
    return nullptr;
}

// An empty name never matches, so archive rows, whose rule is empty, get no rule and pass
// unchecked.
const KindRule* find_rule(std::string_view name) {
    for (const KindRule& rule : k_rules) {
        if (!name.empty() && rule.name == name) {
            return &rule;
        }
    }
    return nullptr;
}

// The exact sniff every checked kind gets first: markup that opens the file,
// or a <head> tag, within its first 32 bytes.
bool looks_like_html(std::string_view head) {
    // Lower-cased so <HTML> and <!DOCTYPE HTML> match too; unlike content_start, no BOM or white
    // space is skipped here.
    std::string sniff = util::to_lower(head.substr(0, k_sniff_size));
    return util::starts_with(sniff, k_doctype) || util::starts_with(sniff, k_html) ||
           sniff.find(k_head) != std::string::npos;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The head without a leading UTF-8 byte order mark and white space.
std::string_view content_start(std::string_view head) {
    // Example: a BOM, two newlines, then (footprint gives a view that starts at (footprint.
    if (util::starts_with(head, k_bom)) {
        head.remove_prefix(k_bom.size());
    }
    while (!head.empty() && is_space(head.front())) {
        head.remove_prefix(1);
    }
    return head;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Marker rules look past a BOM and white space. The PDF and compound-file tests use the raw head:
// the PDF marker anywhere in it, the compound signature only at byte 0.
bool head_passes(const KindRule& rule, std::string_view head) {
    std::string_view start = content_start(head);
    switch (rule.lead) {
        case Lead::Pdf:
            return contains(head, rule.marker);
        case Lead::Marker:
            return util::starts_with(start, rule.marker) ||
                   (!rule.alternative.empty() && util::starts_with(start, rule.alternative));
        case Lead::CompoundFile:
            return util::starts_with(head, rule.marker);
        case Lead::EagleXml:
            // The eagle tags are matched case-sensitively, anywhere in the first 1 KB.
            return util::starts_with(start, "<") && (contains(head, "<eagle") || contains(head, "<!DOCTYPE eagle"));
        case Lead::AltiumPackage:
            // Error documents served as XML (an S3 "AccessDenied") have an <Error> root.
            return util::starts_with(start, "[Design]") ||
                   (util::starts_with(start, "<?xml") && !contains(head, "<Error>"));
    }
    // Reached only for a Lead value outside the enum.
    return false;
}

// A page, loosely: markup that opens the file after a BOM and white space, or
// the tags every page carries. Only describes a file already refused.
bool looks_like_page(std::string_view head) {
    // Looser than looks_like_html. It skips a BOM and white space, looks at 64 bytes and accepts
    // more openers, then accepts any <html, <head or <body anywhere in the head.
    std::string start = util::to_lower(content_start(head).substr(0, 64));
    for (std::string_view opener :
         {"<!doctype html", "<html", "<head", "<body", "<script", "<meta", "<title", "<!--"}) {
        if (util::starts_with(start, opener)) {
            return true;
        }
    }
    std::string lower = util::to_lower(head);
    return contains(lower, "<html") || contains(lower, "<head") || contains(lower, "<body");
}

}  // namespace

// Closes the descriptor it holds; a negative m_fd means none is held.
SourceFile::~SourceFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// Refuses anything but a regular file, so a directory, FIFO or device named like a download fails
// before any read.
util::Result<SourceFile> open_regular(const fs::path& path) {
    // O_NONBLOCK: opening a named pipe called x.pdf must not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return util::Error(util::errno_message("opening " + path.string(), errno));
    }
    // Wrapped at once, so each error return below closes the descriptor through ~SourceFile.
    SourceFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return util::Error(util::errno_message("reading " + path.string(), errno));
    }
    // Once the file is known to be regular, O_NONBLOCK is cleared on the next line so that later
    // reads block normally.
    if (!S_ISREG(st.st_mode)) {
        return util::Error("not a regular file: " + path.string());
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
}

// Hands the file's bytes to sink chunk by chunk, decompressed when gzip is set, with gzip_limit
// passed on to util::gunzip_fd. A sink error stops the read and is returned unchanged.
util::Status stream_file(const SourceFile& file, const fs::path& path, bool gzip, const util::ByteSink& sink,
                         std::uint64_t gzip_limit) {
    if (gzip) {
        // Tells a failure of the sink apart from a failure of decompression; only a decompression
        // failure gets ": path" appended.
        bool sink_failed = false;
        util::Status st = util::gunzip_fd(file.fd(), gzip_limit, [&](std::string_view bytes) {
            util::Status fed = sink(bytes);
            sink_failed = !fed;
            return fed;
        });
        if (!st && !sink_failed) {
            return util::Error(st.error().message + ": " + path.string());
        }
        return st;
    }
    std::string buffer(k_chunk, '\0');
    for (;;) {
        ssize_t n = ::read(file.fd(), buffer.data(), buffer.size());
        // A read interrupted by a signal is retried, not reported.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return util::Error(util::errno_message("reading " + path.string(), errno));
        }
        // End of file: every byte has been passed to the sink.
        if (n == 0) {
            return {};
        }
        if (util::Status st = sink(std::string_view(buffer.data(), static_cast<size_t>(n))); !st) {
            return st;
        }
    }
}

// Text after the last dot of the file name. Examples: x.step.gz gives gz; .profile gives none,
// since its dot opens the name; README gives none.
std::optional<std::string> file_extension(const fs::path& path) {
    std::string name = path.filename().string();
    // Without this, ".." would yield an empty extension after its second dot.
    if (name == "..") {
        return std::nullopt;
    }
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return std::nullopt;
    }
    std::string ext = name.substr(dot + 1);
    // An extension that is not valid UTF-8 counts as none.
    if (!util::valid_utf8(ext)) {
        return std::nullopt;
    }
    return ext;
}

std::optional<Classification> classify(const fs::path& path) {
    std::optional<std::string> ext = file_extension(path);
    if (!ext) {
        return std::nullopt;
    }
    std::string key = util::to_lower(*ext);
    if (key == "gz") {
        // x.step.gz: the extension before ".gz" names what is inside.
        std::optional<std::string> inner = file_extension(path.filename().stem());
        if (!inner) {
            return std::nullopt;
        }
        key = util::to_lower(*inner) + ".gz";
    }
    const KindRow* row = find_kind(key);
    if (row == nullptr) {
        return std::nullopt;
    }
    // Built from the row's lower-case key, its stored extension, whether a rule checks the kind,
    // and whether the file is compressed.
    return Classification{row->kind, row->extension, row->stored_extension, !row->rule.empty(), row->gzip};
}

// m_rule is assigned only for a known key; an archive's empty rule name yields nullptr.
ContentCheck::ContentCheck(std::string_view extension, std::string path)
    : m_extension(util::to_lower(extension)), m_path(std::move(path)) {
    if (const KindRow* row = find_kind(m_extension)) {
        m_rule = find_rule(row->rule);
    }
}

// Runs once: when the head reaches 1 KB, or at finish for a shorter file, and only with a rule
// set. The HTML sniff comes first, so a denial page gets the HTML message rather than the kind's
// own.
util::Status ContentCheck::judge_head() {
    m_head_judged = true;
    if (looks_like_html(m_head)) {
        return util::Error("file looks like HTML (probably a CDN denial / 404 page), not a " + m_extension + ": " +
                           m_path);
    }
    if (!head_passes(*m_rule, m_head)) {
        return util::Error(std::string(m_rule->failure) + ": " + m_path);
    }
    return {};
}

// Checks for one balanced S-expression across chunks. The string, escape, depth and opened state
// persists between calls, and scanning stops at the first non-space byte after the outermost list
// closes. Example: (a)(b) sets m_trailing_at to 3.
void ContentCheck::track_expression(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size() && !m_trailing_at; ++i) {
        char c = bytes[i];
        // Parentheses inside a quoted string do not count; a backslash makes the next byte part of
        // the string, so an escaped quote does not close it.
        if (m_in_string) {
            if (m_escaped) {
                m_escaped = false;
            } else if (c == '\\') {
                m_escaped = true;
            } else if (c == '"') {
                m_in_string = false;
            }
            continue;
        }
        // Before the first '(' every other byte is skipped.
        if (!m_opened && c != '(') {
            continue;  // the BOM and white space the head check allowed
        }
        // Depth cannot go below zero: a ')' at depth 0 after opening is trailing text.
        bool closed = m_opened && m_depth == 0;
        if (closed && !is_space(c)) {
            // m_offset is the stream offset where this chunk starts, so the position counts from
            // the start of the whole stream.
            m_trailing_at = m_offset + i;
        } else if (c == '(') {
            m_opened = true;
            ++m_depth;
        } else if (c == ')') {
            --m_depth;
        } else if (c == '"') {
            m_in_string = true;
        }
    }
}

// Reports trailing text first, then an open string, then open parentheses. It passes when the
// expression is balanced, and also when no '(' was ever seen.
util::Status ContentCheck::expression_error() const {
    if (m_trailing_at) {
        return util::Error("not one S-expression: text follows its closing parenthesis at byte " +
                           std::to_string(*m_trailing_at) + ": " + m_path);
    }
    if (m_in_string) {
        return util::Error("looks truncated: a string is left open at its end: " + m_path);
    }
    if (m_depth > 0) {
        return util::Error("looks truncated: " + std::to_string(m_depth) +
                           " parenthesis(es) left open at its end: " + m_path);
    }
    return {};
}

// Each chunk updates head, tail and expression state; without a rule every chunk is accepted and
// ignored.
util::Status ContentCheck::feed(std::string_view bytes) {
    if (m_rule == nullptr) {
        return {};
    }
    if (!m_head_judged) {
        // Takes only what the head still lacks; once the head is full it is judged and stops
        // growing.
        m_head.append(bytes.substr(0, k_head_size - m_head.size()));
        if (m_head.size() == k_head_size) {
            if (util::Status st = judge_head(); !st) {
                return st;
            }
        }
    }
    // The tail keeps at least the last 1 KB seen, and at most 2 KB is stored. Example: 600-byte
    // chunks give 600, 1200, 1800, then 2400 trimmed to 1024.
    if (bytes.size() >= k_tail_size) {
        m_tail.assign(bytes.substr(bytes.size() - k_tail_size));
    } else {
        m_tail.append(bytes);
        if (m_tail.size() > 2 * k_tail_size) {
            m_tail.erase(0, m_tail.size() - k_tail_size);
        }
    }
    if (m_rule->expression) {
        track_expression(bytes);
        // Trailing text ends the read only once the head has passed, so an HTML or missing-marker
        // head is still reported first. Until then the scan stays stopped and the flag waits.
        if (m_trailing_at && m_head_judged) {
            return expression_error();  // no need to read on
        }
    }
    // Advanced after tracking, so m_trailing_at is measured from this chunk's start.
    m_offset += bytes.size();
    return {};
}

// Runs after the last feed. Checks the head if it never reached 1 KB, then the end marker, then
// the expression balance.
util::Status ContentCheck::finish() {
    if (m_rule == nullptr) {
        return {};
    }
    if (!m_head_judged) {
        if (util::Status st = judge_head(); !st) {
            return st;
        }
    }
    std::string_view tail = m_tail;
    // The tail may hold up to 2 KB; only its last 1 KB counts.
    if (tail.size() > k_tail_size) {
        tail.remove_prefix(tail.size() - k_tail_size);
    }
    if (!m_rule->end_marker.empty() && !contains(tail, m_rule->end_marker)) {
        return util::Error("looks truncated: no " + std::string(m_rule->end_marker) + " in its last 1 KB: " + m_path);
    }
    if (m_rule->expression) {
        return expression_error();
    }
    return {};
}

// Each call builds a new ContentCheck, so no state is shared between files.
util::Status check_content(const fs::path& path, std::string_view extension, std::uint64_t gzip_limit) {
    std::string key = util::to_lower(extension);
    const KindRow* row = find_kind(key);
    // Archives and unknown kinds carry no check: they pass without the file
    // being opened.
    if (row == nullptr || row->rule.empty()) {
        return {};
    }
    util::Result<SourceFile> file = open_regular(path);
    if (!file) {
        return std::move(file).error();
    }
    // Built with the lower-cased key, so error messages name the extension in lower case.
    ContentCheck check(key, path.string());
    auto feed = [&](std::string_view bytes) { return check.feed(bytes); };
    if (util::Status st = stream_file(*file, path, row->gzip, feed, gzip_limit); !st) {
        return st;
    }
    return check.finish();
}

// Example: a head with %PDF- but no %%EOF in the tail's last 1 KB gives Truncated; an empty head
// gives Empty whatever the tail holds.
PdfShape judge_pdf(std::string_view head, std::string_view tail) {
    if (head.empty()) {
        return PdfShape::Empty;
    }
    if (contains(head.substr(0, k_head_size), "%PDF-")) {
        if (tail.size() > k_tail_size) {
            tail.remove_prefix(tail.size() - k_tail_size);
        }
        return contains(tail, "%%EOF") ? PdfShape::Pdf : PdfShape::Truncated;
    }
    // Without the PDF marker the head is only described: page-like text gives Html, anything else
    // Other.
    return looks_like_page(head) ? PdfShape::Html : PdfShape::Other;
}

// Reads at most 2 KB whatever the file's size: the first 1 KB and, for files over 1 KB, the last 1
// KB.
util::Result<PdfShape> judge_pdf_file(const fs::path& path) {
    util::Result<SourceFile> file = open_regular(path);
    if (!file) {
        return std::move(file).error();
    }
    // Fills out with up to 1 KB from offset, looping over short reads and EINTR; a shorter result
    // means end of file.
    auto read_at = [&](off_t offset, std::string& out) -> util::Status {
        out.assign(k_head_size, '\0');
        size_t got = 0;
        while (got < out.size()) {
            ssize_t n = ::pread(file->fd(), out.data() + got, out.size() - got, offset + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return util::Error(util::errno_message("reading " + path.string(), errno));
            }
            if (n == 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        out.resize(got);
        return {};
    };
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0) {
        return util::Error(util::errno_message("reading " + path.string(), errno));
    }
    std::string head;
    std::string tail;
    if (util::Status s = read_at(0, head); !s) {
        return std::move(s).error();
    }
    off_t size = st.st_size;
    // Example: a 5000-byte file has its tail read from offset 3976, while a 700-byte file reuses
    // its head as its tail.
    if (size > static_cast<off_t>(k_tail_size)) {
        if (util::Status s = read_at(size - static_cast<off_t>(k_tail_size), tail); !s) {
            return std::move(s).error();
        }
    } else {
        tail = head;
    }
    return judge_pdf(head, tail);
}

// A short noun phrase for each shape.
std::string_view describe(PdfShape shape) {
    switch (shape) {
        case PdfShape::Pdf:
            return "a PDF";
        case PdfShape::Empty:
            return "an empty file";
        case PdfShape::Html:
            return "an HTML page";
        case PdfShape::Truncated:
            return "a truncated PDF (no %%EOF in its last 1 KB)";
        case PdfShape::Other:
            return "not a PDF";
    }
    // Reached only for a value outside the enum.
    return "not a PDF";
}

}  // namespace kestrel::import
