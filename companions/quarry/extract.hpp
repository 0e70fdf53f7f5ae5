#pragma once
// `quarry extract`: reads a chip's datasheet and leaves its verdict in
// `<MPN>-extraction.result.json`, with the pin table it found in
// `<MPN>-symbol.extracted.json`.

#include <filesystem>
#include <optional>
#include <string>

#include "datasheet.hpp"

namespace kestrel::quarry {

struct ExtractOptions {
    std::filesystem::path dir;
    std::optional<std::filesystem::path> pdf;  // the datasheet to read instead of <MPN>.pdf
    std::optional<std::string> model;          // recorded only; this extractor uses no model
    bool force = false;                        // replace an earlier result
    bool json_only = false;                    // no summary line on standard output
    PdfLimits limits;
};

// Process exit statuses, also written as the record's `exit_code`.
constexpr int k_exit_ok = 0;
constexpr int k_exit_usage = 2;
constexpr int k_exit_needs_better_pdf = 3;
constexpr int k_exit_unrecoverable = 4;

// Runs one extraction and returns the exit status. Problems with the PDF are
// verdicts in the result file; only a chip folder that cannot hold one (no
// usable name, missing, not writable) is reported on standard error instead.
int run_extract(const ExtractOptions& options);

}  // namespace kestrel::quarry
