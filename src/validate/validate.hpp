#pragma once
// The validation loop: runs the extractor and the checker on a chip folder and
// repairs what it can without a person (other datasheet PDFs, metadata patches,
// a stronger extraction model, the preferred-symbol marking, a re-fetch of a
// suspect library file), ending with one of four verdicts.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.hpp"
#include "validate/records.hpp"

namespace kestrel::validate {

namespace fs = std::filesystem;

// The model asked for when the checker wants a stronger extraction and names none.
inline constexpr const char* k_default_stronger_model = "claude-opus-4-7";
inline constexpr int k_max_alternate_pdfs = 6;
inline constexpr int k_max_checker_rounds = 5;

struct Golden {
    std::string mpn;
};
struct GoldenWithVariants {
    std::string mpn;
    std::vector<ArbiterVariant> variants;
    bool marked_quarry_preferred = false;
};
struct NeedsHuman {
    std::string mpn;
    std::string reason;
    std::optional<std::string> quarry_status;
    std::optional<std::string> arbiter_status;
};
struct QuarryUnrecoverable {
    std::string mpn;
    std::optional<std::string> summary;
};
using ValidationOutcome = std::variant<Golden, GoldenWithVariants, NeedsHuman, QuarryUnrecoverable>;

// What a run needs from the world, so tests can swap any of it.
struct ValidateIo {
    // Runs a program found on PATH with the standard streams inherited and
    // waits; returns its exit status, or the start error (the system's reason).
    std::function<util::Result<int>(const std::vector<std::string>& argv)> run_tool;
    std::function<void(std::string_view)> out;  // one line on standard output
    std::function<void(std::string_view)> err;  // one line on standard error
    // Appends a ledger entry for the chip (the unmappable-source record).
    std::function<void(const std::string& mpn, const std::string& outcome, const std::string& note)> ledger;
};

// Tools run as real child processes, lines go to this process's streams and
// the ledger of the chip under the library root.
ValidateIo default_io();

// The chip folder's last component when it is valid UTF-8 and names a chip.
std::optional<std::string> chip_dir_name(const fs::path& chip_dir);

// One validation run on `chip_dir`. Fails with "chip dir has no basename:
// {dir}" for a folder without a usable name, when a tool cannot be started, or
// when a result file cannot be read whole.
util::Result<ValidationOutcome> run_validation(const fs::path& chip_dir, const ValidateIo& io);

// The outcome lines ("OK: {mpn} → GOLDEN ..." and their detail lines).
void print_outcome(const ValidationOutcome& outcome, const std::function<void(std::string_view)>& out);

// The error a verdict that needs attention ends `kestrel validate` with, or
// nothing for the two golden verdicts.
std::optional<util::Error> outcome_error(const ValidationOutcome& outcome);

enum class HookKind {
    Import,  // after `import` and `pull`
    Pull,    // after the guided fetch's pull
};

// Runs validation after an import or a pull and prints its outcome, or a
// warning naming the re-run command. Never fails.
void validation_hook(HookKind kind, const fs::path& chip_dir, const std::string& mpn, const ValidateIo& io);

// The ledger slug a suggested source names (first keyword rule that matches,
// ASCII case folded), or nothing.
std::optional<std::string> normalize_source(std::string_view source);

}  // namespace kestrel::validate
