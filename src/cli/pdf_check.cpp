// The `pdf-check` command: sweeps the chip folders for datasheets that fail
// the one PDF rule the import also applies (usually HTML pages or cut-off
// downloads saved under `<MPN>.pdf` before imports were checked), and with
// --repair deletes them and tells, in the chip's ledger, the source that most
// recently delivered a file what it really delivered.

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <system_error>
#include <vector>

#include "cli/commands.hpp"
#include "common/output.hpp"
#include "common/paths.hpp"
#include "import/check.hpp"
#include "library/ledger.hpp"
#include "util/text.hpp"

namespace kestrel::cli {

namespace {

constexpr size_t k_pdf_head_size = 80;
constexpr size_t k_shown_bytes = 60;
constexpr size_t k_note_chars = 60;

struct BogusPdf {
    std::string mpn;
    unsigned long long size = 0;
    std::string head;  // decoded, invalid sequences replaced
    import::PdfShape shape = import::PdfShape::Other;
};

// The first `count` characters of well-formed UTF-8 text.
std::string first_chars(std::string_view text, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < text.size(); ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            ++i;
        }
    }
    return std::string(text.substr(0, i));
}

// Text with every control character written as an escape (\n, \r, \t,
// \x1b), so a head prints on one line.
std::string escape_controls(std::string_view text) {
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += k_hex[byte >> 4];
            out += k_hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// Up to 80 bytes from the file's start, or nothing when it cannot be read.
std::optional<std::string> read_pdf_head(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string head(k_pdf_head_size, '\0');
    size_t got = 0;
    while (got < head.size()) {
        ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    return head;
}

// The rung a delivering ledger source is blamed on: its exact slug, or "cse"
// for the CSE/UL rung; the manufacturer for anything else.
size_t blamed_rung(const std::string& source) {
    const size_t index = library::ladder_index(source == "cse" ? std::string_view("cse_ul") : source);
    return index < library::k_ladder_size ? index : 0;
}

// What the ledger is told the file really was.
std::string blame_note(const BogusPdf& bogus) {
    std::string excerpt = first_chars(bogus.head, k_note_chars);
    switch (bogus.shape) {
        case import::PdfShape::Html:
            return "PDF was actually HTML — first 80 bytes: " + excerpt;
        case import::PdfShape::Empty:
            return "PDF was actually an empty file";
        case import::PdfShape::Truncated:
            return "PDF was truncated (no %%EOF in its last 1 KB) — first 80 bytes: " + excerpt;
        default:
            return "PDF was actually not a PDF — first 80 bytes: " + excerpt;
    }
}

// Records in the ledger that the source which last delivered a file for this
// chip delivered something that is no PDF. Nothing is recorded when no
// delivery is on record.
void blame_last_delivery(const BogusPdf& bogus) {
    const std::string& mpn = bogus.mpn;
    util::Result<std::vector<library::ChainEntry>> chain = library::read_chain(mpn);
    if (!chain) {
        return;
    }
    for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
        if (it->outcome.find("OK") != std::string::npos || it->outcome == "lcsc_last_resort") {
            (void)library::append_chain_entry(mpn, blamed_rung(it->source), "html_masquerade", blame_note(bogus));
            return;
        }
    }
}

}  // namespace

Status cmd_pdf_check(const PdfCheckArgs& args) {
    // Find the library.
    fs::path root = library_root();
    std::error_code ec;
    if (!fs::exists(root, ec)) {
        return util::Error("library does not exist at " + root.string());
    }

    // Sweep every chip folder (or the one asked for) in listing order.
    size_t checked = 0;
    size_t real = 0;
    size_t without = 0;
    std::vector<BogusPdf> bogus;
    fs::directory_iterator it(root, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (!fs::is_directory(fs::status(it->path(), type_ec)) || !util::valid_utf8(name)) {
            continue;
        }
        if (args.mpn && *args.mpn != name) {
            continue;
        }
        fs::path pdf = it->path() / (name + ".pdf");
        if (!fs::is_regular_file(fs::status(pdf, type_ec))) {
            ++without;
            continue;
        }
        ++checked;
        util::Result<import::PdfShape> shape = import::judge_pdf_file(pdf);
        std::optional<std::string> head = read_pdf_head(pdf);
        if (!shape || !head) {
            continue;
        }
        if (*shape == import::PdfShape::Pdf) {
            ++real;
            continue;
        }
        std::uintmax_t size = fs::file_size(pdf, type_ec);
        BogusPdf found{name, type_ec ? 0ULL : static_cast<unsigned long long>(size), util::lossy_utf8(*head), *shape};
        if (args.repair) {
            fs::remove(pdf, type_ec);
            blame_last_delivery(found);
        }
        bogus.push_back(std::move(found));
    }
    if (ec) {
        return util::Error("listing " + root.string() + ": " + ec.message());
    }

    // Report the counts, then every bogus file.
    line("PDF check: " + std::to_string(real) + "/" + std::to_string(checked) + " real PDFs (" +
         std::to_string(without) + " chips have no PDF)" + (args.repair ? "; --repair active" : ""));
    if (bogus.empty()) {
        return {};
    }
    line("");
    line("Bogus PDFs (HTML masquerading as %PDF-):");
    for (const BogusPdf& b : bogus) {
        line("  ❌ " + b.mpn + " (" + std::to_string(b.size) + " bytes, " + std::string(import::describe(b.shape)) +
             ")" + (args.repair ? " → DELETED" : ""));
        line("     first 60 bytes: " + escape_controls(util::utf8_prefix(b.head, k_shown_bytes)));
    }
    line("");
    if (args.repair) {
        hint(
            "bogus PDFs deleted + info.json.fetched_via_chain updated. Run `kestrel next-source <MPN>` to see "
            "what to try next.");
    } else {
        hint(
            "re-run with --repair to delete bogus PDFs + record html_masquerade in fetched_via_chain. Then "
            "refetch from next ladder source.");
    }
    return util::Error("found " + std::to_string(bogus.size()) + " bogus PDF(s)");
}

}  // namespace kestrel::cli
