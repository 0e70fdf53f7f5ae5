#pragma once
// The verdicts the extractor (`quarry`) and the checker (`arbiter`) leave in a
// chip folder, and their hint vocabulary. Both files are read strictly: a
// listed member of the wrong type, a missing required member or a hint without
// `action` makes the whole file unreadable, so the repair loop never acts on
// half a record. Hints with an action this program does not know read as
// `UnknownHint` and are passed over.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/error.hpp"
#include "util/json_file.hpp"

namespace kestrel::validate {

namespace fs = std::filesystem;
using util::json;

// A hint whose `action` is not in the vocabulary; carries nothing.
struct UnknownHint {};

struct TryAlternatePdf {
    std::optional<std::string> reason;
    std::vector<std::string> candidates;  // other datasheet locations, best first
};

struct UpdateUpstreamMetadata {
    std::string file;  // JSON file to patch, relative to the working directory
    std::string key;
    json extracted;  // the value read from the datasheet
    std::optional<json> current;
};

struct UseDatasheetExtractedFootprint {
    std::optional<std::string> package;
};

struct HumanReview {
    std::optional<std::string> reason;
    std::optional<std::string> notes;
};

using QuarryHint =
    std::variant<UnknownHint, TryAlternatePdf, UpdateUpstreamMetadata, UseDatasheetExtractedFootprint, HumanReview>;

struct QuarryOutputs {
    std::optional<std::string> symbol_json;
    std::optional<std::string> footprint_json;
    std::optional<std::string> provenance_json;
};

struct QuarryResult {
    std::string schema_version;
    std::string status;  // ok, needs_better_pdf, unrecoverable; anything else is unexpected
    std::int32_t exit_code = 0;
    std::string mpn;
    std::optional<std::string> manufacturer;
    std::string datasheet_used;
    std::optional<std::string> datasheet_sha256;
    std::optional<std::string> summary;
    std::vector<json> review_required;
    std::vector<QuarryHint> hints;
    std::optional<QuarryOutputs> outputs;
};

struct RefetchLibrarySource {
    std::string format;  // which library file, e.g. kicad_sym
    std::optional<std::string> suspect;
    std::optional<std::string> notes;
    std::vector<std::string> suggested_sources;  // best first
    std::optional<std::string> expected_resolution;
};

struct UlSymbolHasStubNames {
    std::string source;
    std::optional<std::int64_t> pin_count;
    std::optional<std::string> suggestion;
    std::optional<std::string> kestrel_action;
};

struct RerunQuarryWithStrongerModel {
    std::optional<std::string> reason;
    std::optional<std::string> suspect_field;
    std::optional<std::string> suggested_model;
};

struct AcceptWithCaveats {
    std::vector<std::string> caveats;
};

struct SourceParseFailed {
    std::string format;
    std::optional<std::string> path;
    std::optional<std::string> error;
};

using ArbiterHint = std::variant<UnknownHint, RefetchLibrarySource, UlSymbolHasStubNames, RerunQuarryWithStrongerModel,
                                 AcceptWithCaveats, HumanReview, SourceParseFailed>;

// One variant the checker found: its `kind` and every other member unchanged.
struct ArbiterVariant {
    std::string kind;
    json members = json::object();  // every member, `kind` included, in name order
};

struct ArbiterResult {
    std::string schema_version;
    std::string status;  // golden, golden_with_variants, divergent, unrecoverable; else unexpected
    std::int32_t exit_code = 0;
    std::string mpn;
    std::optional<std::string> summary;
    std::vector<std::string> sources_compared;
    std::vector<std::string> sources_missing;
    std::vector<json> axes;
    std::vector<ArbiterHint> hints;
    std::vector<ArbiterVariant> variants;
};

// Parses a document as a record. Fails with the first problem found, e.g.
// `missing member "status"` or `hints[1]: member "format": expected a string`.
util::Result<QuarryResult> parse_quarry_result(const json& doc);
util::Result<ArbiterResult> parse_arbiter_result(const json& doc);

// `<dir>/<MPN>-extraction.result.json` and `<dir>/<MPN>-arbiter.result.json`,
// MPN being the folder's last component.
fs::path quarry_result_path(const fs::path& chip_dir, const std::string& mpn);
fs::path arbiter_result_path(const fs::path& chip_dir, const std::string& mpn);

// Reads the extractor's verdict of a chip folder. Fails with "bad chip dir"
// when the folder name is not UTF-8, context "reading {path}" when the file
// cannot be read and "parsing quarry result.json: {path}" when it does not
// parse as a whole record.
util::Result<QuarryResult> read_quarry_result(const fs::path& chip_dir);

// Reads the checker's verdict; contexts "reading {path}" and "parsing {path}".
util::Result<ArbiterResult> read_arbiter_result(const fs::path& chip_dir);

// The variant as written to the validation status file: `kind` and its other
// members, in name order.
json variant_json(const ArbiterVariant& variant);

}  // namespace kestrel::validate
