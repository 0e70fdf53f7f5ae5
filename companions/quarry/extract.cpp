/*
 * Runs one extraction of a chip folder and records the verdict in <MPN>-extraction.result.json.
 * run_extract takes the MPN from the folder name, picks the datasheet and reads it with
 * read_pdf_text. Only when the text names the part does it detect maker and package, compare them
 * with info.json and write a pin table to <MPN>-symbol.extracted.json. Every outcome funnels into
 * a Verdict, whose status and exit code go into the record and become the return value. inside
 * keeps the default datasheet and info.json within the folder.
 */
#include "extract.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "file_digest.hpp"
#include "part_number.hpp"
#include "pin_table.hpp"
#include "util/json_file.hpp"
#include "util/text.hpp"

namespace kestrel::quarry {

namespace fs = std::filesystem;
using util::json;

namespace {

// An MPN that could name a file escaping the folder is refused.
bool usable_mpn(const std::string& mpn) {
    return !mpn.empty() && mpn != "." && mpn != ".." && mpn.find('/') == std::string::npos &&
           mpn.find('\0') == std::string::npos;
}

// True when `path`, with every link resolved, lies inside `folder` (resolved too).
bool inside(const fs::path& folder, const fs::path& path) {
    // Only the direct parent is compared, so a file in a subfolder counts as outside. canonical
    // needs the folder to exist, while weakly_canonical lets the file itself be missing, so a
    // not-yet-existing info.json still passes.
    std::error_code ec;
    fs::path real_folder = fs::canonical(folder, ec);
    if (ec) {
        return false;
    }
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec) {
        return false;
    }
    fs::path parent = real.parent_path();
    return parent == real_folder;
}

// Case-insensitive, so "X.PDF" counts.
bool is_pdf_name(const fs::path& p) {
    return util::to_lower(p.extension().string()) == ".pdf";
}

// The other PDFs in the chip folder, best first: the two datasheet names the
// library uses, then the rest by name. Links leading out of the folder are left out.
std::vector<std::string> other_pdfs(const fs::path& dir, const std::string& mpn, const fs::path& used) {
    std::vector<fs::path> found;
    std::error_code ec;
    // Built with an error code, so a folder that can't be listed yields no candidates instead of
    // throwing.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        const fs::path& p = entry.path();
        std::error_code ec2;
        if (!is_pdf_name(p) || !fs::is_regular_file(p, ec2) || !inside(dir, p)) {
            continue;
        }
        std::error_code ec3;
        // equivalent compares the files themselves, so a link to the used datasheet or another
        // spelling of its path is left out too.
        if (fs::exists(used, ec3) && fs::equivalent(p, used, ec3)) {
            continue;
        }
        found.push_back(p);
    }
    // For MPN "ABC": ABC.pdf ranks 0, ABC-datasheet.pdf 1, anything else 2; ties sort by file
    // name. The match is exact and case-sensitive.
    auto rank = [&](const fs::path& p) {
        std::string name = p.filename().string();
        if (name == mpn + ".pdf") {
            return 0;
        }
        if (name == mpn + "-datasheet.pdf") {
            return 1;
        }
        return 2;
    };
    std::sort(found.begin(), found.end(), [&](const fs::path& a, const fs::path& b) {
        return std::make_pair(rank(a), a.filename().string()) < std::make_pair(rank(b), b.filename().string());
    });
    std::vector<std::string> out;
    for (const fs::path& p : found) {
        out.push_back(p.string());
    }
    return out;
}

// Defaults describe success; each failure branch sets status, exit_code and summary together.
// Members of extra are copied to the top level of the record last, so they would replace a
// standard key of the same name.
struct Verdict {
    std::string status = "ok";
    int exit_code = k_exit_ok;
    std::optional<std::string> summary;
    json hints = json::array();
    json review_required = json::array();
    json outputs = json::object();
    std::optional<std::string> manufacturer;
    std::optional<std::string> sha256;
    json extra = json::object();
};

// A pin's type is left out when empty rather than written as an empty string.
json pins_json(const PinTable& table) {
    json pins = json::array();
    for (const ExtractedPin& pin : table.pins) {
        json p = {{"number", pin.number}, {"name", pin.name}};
        if (!pin.type.empty()) {
            p["type"] = pin.type;
        }
        pins.push_back(std::move(p));
    }
    return pins;
}

// A hint to patch info.json when the datasheet's value differs from the one it holds.
void metadata_hint(Verdict& verdict, const fs::path& info, const util::JsonRead& current, const std::string& key,
                   const std::string& extracted) {
    // A missing key gives null and a non-string value always yields a hint; values are compared
    // squashed, so "SOIC-8" against "soic8" gives none.
    json old = current.value.contains(key) ? current.value[key] : json(nullptr);
    if (old.is_string() && squash_name(old.get<std::string>()) == squash_name(extracted)) {
        return;
    }
    verdict.hints.push_back({{"action", "update_upstream_metadata"},
                             {"file", info.string()},
                             {"key", key},
                             {"extracted", extracted},
                             {"current", old}});
}

}  // namespace

int run_extract(const ExtractOptions& options) {
    // 1. The chip folder and its MPN.
    fs::path dir = options.dir;
    // A trailing slash ("parts/ABC/") leaves an empty last component, so the parent's name is
    // used.
    std::string mpn = dir.lexically_normal().filename().string();
    if (mpn.empty()) {
        mpn = dir.lexically_normal().parent_path().filename().string();
    }
    // Checked before the folder is looked at, so an unusable name is a usage error even if such a
    // folder exists.
    if (!usable_mpn(mpn) || !util::valid_utf8(mpn)) {
        std::fprintf(stderr, "quarry: chip folder has no usable name: %s\n", options.dir.c_str());
        return k_exit_usage;
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        std::fprintf(stderr, "quarry: no chip folder at %s\n", options.dir.c_str());
        return k_exit_usage;
    }
    // Made absolute so the paths in the record and messages are full; a trailing separator is
    // dropped as above.
    dir = fs::absolute(dir, ec).lexically_normal();
    if (dir.filename().empty()) {
        dir = dir.parent_path();
    }
    fs::path result_path = dir / (mpn + "-extraction.result.json");
    fs::path symbol_path = dir / (mpn + "-symbol.extracted.json");
    // Without --force an existing result ends the run with the OK code, leaving earlier outputs as
    // they are.
    if (!options.force && fs::exists(result_path, ec)) {
        std::printf("quarry: %s exists; pass --force to extract again\n", result_path.c_str());
        return k_exit_ok;
    }

    // 2. The datasheet: --pdf as given, else <MPN>.pdf, which must not lead
    //    out of the folder.
    fs::path pdf = options.pdf ? fs::absolute(*options.pdf, ec).lexically_normal() : dir / (mpn + ".pdf");
    // Gathered before the read, without the chosen PDF, so a failed read can point at alternatives
    // in ranked order.
    std::vector<std::string> candidates = other_pdfs(dir, mpn, pdf);
    Verdict verdict;
    std::variant<std::string, PdfProblem> text;
    // Only the default <MPN>.pdf gets the folder check; an explicit --pdf is read wherever it
    // lies. symlink_status makes a dangling link count as present, so it still goes through
    // inside.
    if (!options.pdf && fs::exists(fs::symlink_status(pdf, ec)) && !inside(dir, pdf)) {
        text = PdfProblem{"leads out of the chip folder"};
    } else {
        text = read_pdf_text(pdf, options.limits);
    }
    // Hashed only when text was read; a failed hash just leaves the digest out of the record.
    if (fs::is_regular_file(pdf, ec) && !std::holds_alternative<PdfProblem>(text)) {
        util::Result<std::string> digest = sha256_file(pdf);
        if (digest) {
            verdict.sha256 = *digest;
        }
    }

    // 3. The verdict on the PDF itself.
    std::string base = base_part(mpn);
    std::optional<PinTable> table;
    // With no other PDF in the folder the run is unrecoverable; otherwise it asks for a better PDF
    // and lists the candidates.
    if (const PdfProblem* problem = std::get_if<PdfProblem>(&text)) {
        std::string why = pdf.filename().string() + " " + problem->reason;
        if (candidates.empty()) {
            verdict.status = "unrecoverable";
            verdict.exit_code = k_exit_unrecoverable;
            verdict.summary = why + "; no other PDF in " + dir.string();
        } else {
            verdict.status = "needs_better_pdf";
            verdict.exit_code = k_exit_needs_better_pdf;
            verdict.summary = why;
            verdict.hints.push_back({{"action", "try_alternate_pdf"}, {"reason", why}, {"candidates", candidates}});
        }
    } else {
        const std::string& body = std::get<std::string>(text);
        std::optional<std::string> named = named_part(body, mpn);
        if (!named) {
            // The base-part clause appears only when the base differs from the upper-cased MPN.
            std::string why = pdf.filename().string() + " names neither " + util::to_upper(mpn) +
                              (base != util::to_upper(mpn) ? " nor its base part " + base : std::string());
            verdict.status = "needs_better_pdf";
            verdict.exit_code = k_exit_needs_better_pdf;
            verdict.summary = why;
            verdict.hints.push_back({{"action", "try_alternate_pdf"}, {"reason", why}, {"candidates", candidates}});
        } else {
            verdict.extra["named_part"] = *named;
            // 4. Maker, package and pin table.
            fs::path info = dir / "info.json";
            util::JsonRead current;
            // info.json is read only when it resolves inside the folder; otherwise current stays
            // default-constructed and the is_object checks below decide whether it is used.
            if (inside(dir, info)) {
                current = util::read_json(info);
            }
            verdict.manufacturer = detect_manufacturer(body);
            std::optional<std::string> package = detect_package(body, mpn);
            if (current.is_object()) {
                if (verdict.manufacturer) {
                    metadata_hint(verdict, info, current, "manufacturer", *verdict.manufacturer);
                }
                if (package) {
                    metadata_hint(verdict, info, current, "package", *package);
                }
            }
            // The package recorded in info.json takes precedence for the table search, so a hint
            // about a differing package does not change which table is sought.
            std::string table_package = package.value_or("");
            if (current.is_object() && current.value.contains("package") && current.value["package"].is_string()) {
                table_package = current.value["package"].get<std::string>();
            }
            table = find_pin_table(body, table_package);
            if (table) {
                for (const std::string& note : table->notes) {
                    verdict.review_required.push_back(note);
                }
                json doc = {
                    {"schema_version", "1"}, {"mpn", mpn}, {"source", pdf.string()}, {"pins", pins_json(*table)}};
                if (!table_package.empty()) {
                    doc["package"] = table_package;
                }
                // A failed write is not fatal: it becomes a review note and symbol_json stays out
                // of outputs.
                util::Status written = util::write_json(symbol_path, doc);
                if (!written) {
                    std::fprintf(stderr, "quarry: %s\n", written.error().one_line().c_str());
                    verdict.review_required.push_back("could not write " + symbol_path.string());
                } else {
                    verdict.outputs["symbol_json"] = symbol_path.string();
                }
            } else {
                verdict.review_required.push_back("no pin table found in " + pdf.filename().string());
            }
            verdict.summary = "read " + pdf.filename().string() + " (names " + *named + ")" +
                              (table ? ", " + std::to_string(table->pins.size()) + " pins" : ", no pin table") +
                              (package ? ", package " + *package : std::string());
            if (package) {
                verdict.extra["package"] = *package;
            }
        }
    }
    // A pin table left by an earlier run would describe another PDF now.
    if (!table) {
        // Errors from remove, including a file that isn't there, are held in ec and ignored.
        fs::remove(symbol_path, ec);
    }

    // 5. The result record.
    json record = {
        {"schema_version", "1"},
        {"status", verdict.status},
        {"exit_code", verdict.exit_code},
        {"mpn", mpn},
        {"base_part", base},
        {"datasheet_used", pdf.string()},
        {"hints", verdict.hints},
        {"review_required", verdict.review_required},
        {"outputs", verdict.outputs},
        {"model", options.model ? json(*options.model) : json(nullptr)},
    };
    if (verdict.manufacturer) {
        record["manufacturer"] = *verdict.manufacturer;
    }
    if (verdict.sha256) {
        record["datasheet_sha256"] = *verdict.sha256;
    }
    if (verdict.summary) {
        record["summary"] = *verdict.summary;
    }
    for (auto& [key, value] : verdict.extra.items()) {
        record[key] = value;
    }
    // If the record can't be written the run returns the usage code, whatever the verdict was.
    util::Status written = util::write_json(result_path, record);
    if (!written) {
        std::fprintf(stderr, "quarry: %s\n", written.error().one_line().c_str());
        return k_exit_usage;
    }
    // --json-only silences only this line on standard output; messages on standard error still
    // appear.
    if (!options.json_only) {
        std::printf("quarry: %s %s: %s\n", mpn.c_str(), verdict.status.c_str(), verdict.summary.value_or("").c_str());
    }
    return verdict.exit_code;
}

}  // namespace kestrel::quarry
