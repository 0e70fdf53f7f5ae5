#pragma once
// Reading a datasheet: the PDF's text through pdftotext, and what the text
// says about the part's maker and package.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrel::quarry {

struct PdfLimits {
    uint64_t max_bytes = 100ull * 1024 * 1024;  // larger files are refused before any reading
    std::chrono::milliseconds timeout{60000};   // pdftotext is stopped after this long
};

// Why a PDF gave no text, as a phrase that follows its file name
// ("is encrypted (it needs a password)").
struct PdfProblem {
    std::string reason;
};

// The layout text of the PDF, or why there is none: not a regular file, over
// the size limit, not a PDF, encrypted, damaged, too slow, or without a text
// layer. Never throws.
std::variant<std::string, PdfProblem> read_pdf_text(const std::filesystem::path& pdf, const PdfLimits& limits = {});

// The maker the text names most often, from a table of semiconductor makers,
// written as the library writes it ("Texas Instruments").
std::optional<std::string> detect_manufacturer(std::string_view text);

// The package the text gives for the MPN ("SOIC-8"): from the line of an
// ordering table that names the MPN, else from a phrase such as "8-Pin SOIC".
std::optional<std::string> detect_package(std::string_view text, std::string_view mpn);

// Upper-cased letters and digits only, for comparing package and maker names.
std::string squash_name(std::string_view s);

}  // namespace kestrel::quarry
