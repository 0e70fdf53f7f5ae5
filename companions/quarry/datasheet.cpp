/*
 * Turns a datasheet PDF into text by running pdftotext, then scans that text for the part's maker
 * and package. read_pdf_text checks the file's existence, size and %PDF- header before starting
 * the process, then sorts a failed or empty run into a PdfProblem reason. detect_manufacturer
 * counts whole-word hits of each maker from a fixed table. detect_package first looks for an
 * ordering-table row holding the MPN as its own cell, then for a pin-count phrase. squash_name is
 * the shared comparison key that lets "SOT-23", "sot23" and "SOT 23" match.
 */
#include "datasheet.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <system_error>

#include "part_number.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace kestrel::quarry {

namespace fs = std::filesystem;

namespace {

// Several needles may map to one name, and hits are counted per name, so all of a maker's
// spellings add up.
struct Maker {
    std::string_view needle;  // upper case, as printed in datasheets
    std::string_view name;
};

constexpr Maker k_makers[] = {
    {"TEXAS INSTRUMENTS", "Texas Instruments"},
    {"ANALOG DEVICES", "Analog Devices"},
    {"LINEAR TECHNOLOGY", "Analog Devices"},
    {"MAXIM INTEGRATED", "Analog Devices"},
    {"STMICROELECTRONICS", "STMicroelectronics"},
    {"MICROCHIP TECHNOLOGY", "Microchip"},
    {"MICROCHIP", "Microchip"},
    {"ATMEL", "Microchip"},
    {"NXP SEMICONDUCTORS", "NXP"},
    {"NXP B.V.", "NXP"},
    {"INFINEON", "Infineon"},
    {"ON SEMICONDUCTOR", "onsemi"},
    {"ONSEMI", "onsemi"},
    {"RENESAS", "Renesas"},
    {"NEXPERIA", "Nexperia"},
    {"DIODES INCORPORATED", "Diodes Inc."},
    {"VISHAY", "Vishay"},
    {"ROHM", "ROHM"},
    {"TOSHIBA", "Toshiba"},
    {"ESPRESSIF", "Espressif"},
    {"NORDIC SEMICONDUCTOR", "Nordic Semi"},
    {"SILICON LABS", "Silicon Labs"},
    {"SILICON LABORATORIES", "Silicon Labs"},
    {"BOSCH SENSORTEC", "Bosch Sensortec"},
    {"MONOLITHIC POWER SYSTEMS", "Monolithic Power Systems"},
    {"RICHTEK", "Richtek"},
    {"LATTICE SEMICONDUCTOR", "Lattice"},
    {"ABRACON", "Abracon"},
};

// Package families as ordering tables print them. Longer names come before
// the shorter names they contain.
constexpr std::string_view k_families[] = {
    "SOT-223", "SOT-23", "SOT-363", "SOT-563", "SOT-89", "TSOT-23", "SC-70",  "SC70",   "SOD-123", "SOD-323",
    "HTSSOP",  "TSSOP",  "VSSOP",   "MSOP",    "QSOP",   "SSOP",    "SOIC",   "SO",     "PDIP",    "DIP",
    "VQFN",    "WQFN",   "UQFN",    "QFN",     "WSON",   "VSON",    "SON",    "DFN",    "DSBGA",   "BGA",
    "WLCSP",   "LQFP",   "TQFP",    "QFP",     "LGA",    "TO-220",  "TO-263", "TO-252", "DPAK",    "D2PAK",
};

// Matches a whole cell, not part of one: both sides are squashed and compared for equality, so
// "sot23" gives "SOT-23" while "SOT-23-5" matches nothing. The table's spelling is returned.
std::optional<std::string_view> family_of(std::string_view cell) {
    std::string wanted = squash_name(cell);
    for (std::string_view family : k_families) {
        if (squash_name(family) == wanted) {
            return family;
        }
    }
    return std::nullopt;
}

// Split on single spaces with empty pieces dropped, so the runs of spaces in layout output act as
// one separator; tabs are not separators.
std::vector<std::string> cells_of(std::string_view line) {
    std::vector<std::string> cells;
    for (const std::string& word : util::split(line, ' ')) {
        if (!word.empty()) {
            cells.push_back(word);
        }
    }
    return cells;
}

// Accepts one to four digits with a value from 2 to 2000: "8" and "0256" pass, "1", "5000" and
// "8A" fail. The length cap keeps stoi from overflowing.
bool small_count(const std::string& s) {
    if (s.empty() || s.size() > 4 || !std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(c) != 0; })) {
        return false;
    }
    int n = std::stoi(s);
    return n >= 2 && n <= 2000;
}

std::string with_count(std::string_view family, const std::string& count) {
    return std::string(family) + "-" + count;
}

// Trimmed, cut at the first newline and passed through util::utf8_prefix with 200, so the
// pdftotext message inside a PdfProblem stays one short line.
std::string first_line(std::string_view text) {
    std::string t = util::trim(text);
    size_t nl = t.find('\n');
    return util::utf8_prefix(nl == std::string::npos ? t : t.substr(0, nl), 200);
}

}  // namespace

// Bytes are taken as unsigned char so isalnum gets a valid value; "SOT-23" becomes "SOT23".
std::string squash_name(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c)) {
            out.push_back(static_cast<char>(std::toupper(c)));
        }
    }
    return out;
}

std::variant<std::string, PdfProblem> read_pdf_text(const fs::path& pdf, const PdfLimits& limits) {
    std::error_code ec;
    fs::file_status status = fs::status(pdf, ec);
    // The error-code overload doesn't throw; any failure to stat counts as a missing file.
    if (ec || !fs::exists(status)) {
        return PdfProblem{"does not exist"};
    }
    if (!fs::is_regular_file(status)) {
        return PdfProblem{"is not a regular file"};
    }
    uint64_t size = fs::file_size(pdf, ec);
    if (ec) {
        return PdfProblem{"could not be read: " + ec.message()};
    }
    // Checked before the file is opened, so an oversized file is never read. The MB figures are
    // whole mebibytes rounded down: 150.9 MiB against the default gives "is 150 MB, more than the
    // 100 MB".
    if (size > limits.max_bytes) {
        return PdfProblem{"is " + std::to_string(size / (1024 * 1024)) + " MB, more than the " +
                          std::to_string(limits.max_bytes / (1024 * 1024)) + " MB a datasheet may have"};
    }
    std::ifstream in(pdf, std::ios::binary);
    // Only the first eight bytes are read; a shorter file is judged on the gcount bytes it has,
    // and a file with none fails here.
    char head[8] = {};
    in.read(head, sizeof head);
    if (!in && in.gcount() == 0) {
        return PdfProblem{"could not be read"};
    }
    std::string_view start(head, static_cast<size_t>(in.gcount()));
    if (start.substr(0, 5) != "%PDF-") {
        // A '<' in those bytes suggests markup, such as a web page saved under a .pdf name.
        std::string lower = util::to_lower(start);
        if (lower.find('<') != std::string::npos) {
            return PdfProblem{"is not a PDF (it starts like an HTML page)"};
        }
        return PdfProblem{"is not a PDF (no %PDF- header)"};
    }

    util::RunOptions options;
    options.timeout = limits.timeout;
    // "-" sends the text to standard output, captured as result.out; -layout keeps table columns
    // on one line, which detect_package relies on when it splits lines into cells.
    util::Result<util::ProcessResult> run =
        util::run({"pdftotext", "-layout", "-enc", "UTF-8", pdf.string(), "-"}, options);
    if (!run) {
        return PdfProblem{"could not be read: " + run.error().one_line()};
    }
    const util::ProcessResult& result = *run;
    if (result.timed_out) {
        // The limit is shown in whole seconds, rounded down.
        return PdfProblem{"took longer than " + std::to_string(limits.timeout.count() / 1000) +
                          " s to read and was given up"};
    }
    // Checked before the exit code, so these messages give the encrypted reason whatever the exit
    // status.
    std::string lower_err = util::to_lower(result.err);
    if (lower_err.find("incorrect password") != std::string::npos || lower_err.find("encrypted") != std::string::npos) {
        return PdfProblem{"is encrypted (it needs a password)"};
    }
    if (result.exit_code != 0) {
        return PdfProblem{"is damaged (" + first_line(result.err.empty() ? "pdftotext failed" : result.err) + ")"};
    }
    // Exit 0 with no letter in the output is either damage that pdftotext reported on stderr, or
    // pages with no text layer.
    bool has_letters = std::any_of(result.out.begin(), result.out.end(),
                                   [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
    if (!has_letters) {
        if (lower_err.find("error") != std::string::npos) {
            return PdfProblem{"is damaged (" + first_line(result.err) + ")"};
        }
        return PdfProblem{"has no text layer (scanned pages only)"};
    }
    return result.out;
}

std::optional<std::string> detect_manufacturer(std::string_view text) {
    std::string upper = util::to_upper(text);
    std::map<std::string_view, size_t> counts;
    for (const Maker& maker : k_makers) {
        size_t pos = 0;
        while ((pos = upper.find(maker.needle, pos)) != std::string::npos) {
            // A hit counts only as a whole word: the characters on both sides must not be letters
            // or digits, so a needle inside a longer word is ignored. The search resumes after
            // each hit, so one needle's hits never overlap.
            bool left_ok = pos == 0 || !std::isalnum(static_cast<unsigned char>(upper[pos - 1]));
            size_t after = pos + maker.needle.size();
            bool right_ok = after >= upper.size() || !std::isalnum(static_cast<unsigned char>(upper[after]));
            if (left_ok && right_ok) {
                ++counts[maker.name];
            }
            pos = after;
        }
    }
    std::optional<std::string> best;
    size_t best_count = 0;
    // Only a strictly larger count replaces the best, which is what lets the earlier table entry
    // keep a tie.
    for (const Maker& maker : k_makers) {  // table order breaks ties
        auto it = counts.find(maker.name);
        if (it != counts.end() && it->second > best_count) {
            best_count = it->second;
            best = std::string(maker.name);
        }
    }
    return best;
}

std::optional<std::string> detect_package(std::string_view text, std::string_view mpn) {
    std::string upper = util::to_upper(text);
    std::string wanted = util::to_upper(util::trim(mpn));
    std::vector<std::string> lines = util::split(upper, '\n');
    // An ordering row: the MPN as a cell, a family cell, and the pin count
    // within the next two cells ("OPA192IDR  ACTIVE  SOIC  D  8  2500").
    for (const std::string& line : lines) {
        if (!contains_token(line, wanted)) {
            continue;
        }
        std::vector<std::string> cells = cells_of(line);
        // The MPN must be a cell of its own, so a row holding only "OPA192IDR/3K" does not count
        // for "OPA192IDR".
        if (std::find(cells.begin(), cells.end(), wanted) == cells.end()) {
            continue;
        }
        // The first family cell in a matching row decides, and no later row is tried. For
        // "OPA192IDR ACTIVE SOIC D 8 2500", SOIC is at i, "D" fails the count test, "8" passes,
        // giving "SOIC-8"; with no count in the next two cells the bare family is returned.
        for (size_t i = 0; i < cells.size(); ++i) {
            std::optional<std::string_view> family = family_of(cells[i]);
            if (!family) {
                continue;
            }
            for (size_t j = i + 1; j < std::min(cells.size(), i + 3); ++j) {
                if (small_count(cells[j])) {
                    return with_count(*family, cells[j]);
                }
            }
            return std::string(*family);
        }
    }
    // A phrase such as "8-Pin SOIC" or "5-Lead SOT-23".
    static const std::regex k_phrase(R"((\d{1,4})[- ](PIN|LEAD|BALL)S?[ ,]+(?:PLASTIC )?([A-Z][A-Z0-9-]*))");
    for (const std::string& line : lines) {
        // Cheap substring test so the regex only runs on lines that could match.
        if (line.find("PIN") == std::string::npos && line.find("LEAD") == std::string::npos &&
            line.find("BALL") == std::string::npos) {
            continue;
        }
        // Group 1 is the count and group 3 the family candidate; "16-PIN PACKAGE" fails family_of
        // and the next match is tried, while "8-PIN SOIC" gives "SOIC-8". The text was
        // upper-cased, which the regex's capitals rely on.
        for (auto it = std::sregex_iterator(line.begin(), line.end(), k_phrase); it != std::sregex_iterator(); ++it) {
            std::optional<std::string_view> family = family_of((*it)[3].str());
            if (family && small_count((*it)[1].str())) {
                return with_count(*family, (*it)[1].str());
            }
        }
    }
    return std::nullopt;
}

}  // namespace kestrel::quarry
