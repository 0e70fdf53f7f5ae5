/*
 * Checks one chip folder. It loads the main symbol and footprint, reduces each to its set of pin
 * or pad numbers, and compares them with each other, with the datasheet pin table when one exists
 * and with any per-origin copies. It then writes a JSON result record beside them. load turns each
 * file into a Source whose state (Missing, Failed, Ok) picks the branch run_check takes. A Verdict
 * gathers hints, variants, axes and divergence phrases along the way, and its contents decide the
 * final status. The exit code follows from that status and is written into the record as well.
 */
#include "check.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include "compare.hpp"
#include "inputs.hpp"
#include "kicad/footprint.hpp"
#include "kicad/symbol_lib.hpp"
#include "util/json_file.hpp"
#include "util/text.hpp"

namespace kestrel::arbiter {

namespace fs = std::filesystem;
using util::json;

namespace {

// Checked before any read: 32 × 1024 × 1024 = 33554432 bytes, the limit behind the "larger than 32
// MB" error.
constexpr uintmax_t k_max_source_bytes = 32u * 1024u * 1024u;

// The MPN comes from the folder name and is joined into file names such as `<MPN>.kicad_sym`. It
// must therefore be non-empty, not "." or "..", free of slashes and NUL bytes, and valid UTF-8.
// "A/B" is refused.
bool usable_mpn(const std::string& mpn) {
    return !mpn.empty() && mpn != "." && mpn != ".." && mpn.find('/') == std::string::npos &&
           mpn.find('\0') == std::string::npos && util::valid_utf8(mpn);
}

// True when `path`, links resolved, is a file directly inside `folder`.
bool inside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    // The folder must exist to be canonicalised, so any error here counts as not inside.
    fs::path real_folder = fs::canonical(folder, ec);
    if (ec) {
        return false;
    }
    // weakly_canonical resolves the existing prefix and normalises the rest, so a path that does
    // not exist yet is still judged by its parent. A link inside the folder that points elsewhere
    // resolves away from it and fails.
    fs::path real = fs::weakly_canonical(path, ec);
    return !ec && real.parent_path() == real_folder;
}

// Missing: nothing is at the path. Failed: something is there but could not be used, with
// Source::error saying why. Ok: read and reduced to a view.
enum class State { Missing, Failed, Ok };

// One KiCad file of the chip, read and reduced to its pin or pad view.
struct Source {
    State state = State::Missing;
    fs::path path;
    std::string format;  // kicad_sym or kicad_mod
    std::string method;  // per-origin copies: the origin's slug; empty for the main file
    std::string error;
    // Filled only when format is kicad_sym and the state is Ok.
    SymbolView symbol;
    // Kept on the heap so the Footprint's address, which the view's pad pointers depend on, does
    // not change when the Source is moved or returned.
    std::unique_ptr<kicad::Footprint> footprint;  // the pads the view points into
    FootprintView pads;
};

// Checks run in a fixed order: presence, containment in the folder, regular file, size, read,
// parse. The first one that fails leaves state Failed with its message, and only a complete parse
// reaches Ok.
Source load(const fs::path& dir, const fs::path& path, const std::string& format, const std::string& mpn) {
    Source src;
    src.path = path;
    src.format = format;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present rather than
    // Missing. It then fails the containment or regular-file check below.
    if (!fs::exists(fs::symlink_status(path, ec))) {
        return src;
    }
    // From here every early return reports Failed with an error text.
    src.state = State::Failed;
    if (!inside(dir, path)) {
        src.error = "leads out of the chip folder";
        return src;
    }
    // is_regular_file follows links, so a link to a regular file inside the folder passes.
    if (!fs::is_regular_file(path, ec)) {
        src.error = "not a regular file";
        return src;
    }
    // With an error_code, file_size returns the largest uintmax_t on failure, which exceeds the
    // cap. An unreadable size therefore also fails here.
    if (fs::file_size(path, ec) > k_max_source_bytes) {
        src.error = "larger than 32 MB";
        return src;
    }
    util::Result<std::string> text = util::read_text(path);
    if (!text) {
        src.error = text.error().one_line();
        return src;
    }
    if (format == "kicad_sym") {
        util::Result<kicad::SymbolLib> lib = kicad::read_symbol_lib(*text);
        if (!lib) {
            src.error = lib.error().one_line();
            return src;
        }
        // Picks the symbol from the library using the MPN. A library that yields none is a Failed
        // source.
        util::Result<const kicad::Symbol*> symbol = kicad::choose_symbol(*lib, std::nullopt, mpn);
        if (!symbol) {
            src.error = symbol.error().one_line();
            return src;
        }
        src.symbol = view_symbol(**symbol);
    } else {
        util::Result<kicad::Footprint> fp = kicad::read_footprint(*text);
        if (!fp) {
            src.error = fp.error().one_line();
            return src;
        }
        // The footprint is moved onto the heap before the view is built, so the view's pad
        // pointers refer to storage this Source owns.
        src.footprint = std::make_unique<kicad::Footprint>(std::move(*fp));
        src.pads = view_footprint(*src.footprint);
    }
    src.state = State::Ok;
    return src;
}

// Per-origin copies `<MPN>.<method>.kicad_sym|kicad_mod`, sorted by name.
std::vector<std::pair<std::string, fs::path>> origin_copies(const fs::path& dir, const std::string& mpn,
                                                            const std::string& ext) {
    // For MPN "LM358" and ext "kicad_mod", the name "LM358.ul.kicad_mod" gives method "ul". The
    // main file "LM358.kicad_mod" (15 characters, not above 6 + 10) is skipped. A failed directory
    // iterator leaves the list empty.
    std::vector<std::pair<std::string, fs::path>> out;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        std::string prefix = mpn + ".";
        std::string suffix = "." + ext;
        if (name.size() <= prefix.size() + suffix.size() || !util::starts_with(name, prefix) ||
            !util::ends_with(name, suffix)) {
            continue;
        }
        std::string method = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        out.emplace_back(method, entry.path());
    }
    // Pairs sort by method and then by path, so copies are compared and reported in a stable
    // order.
    std::sort(out.begin(), out.end());
    return out;
}

// Natural order, so "2" comes before "10".
std::vector<std::string> sorted_numbers(const NumberSet& numbers) {
    std::vector<std::string> v(numbers.begin(), numbers.end());
    std::sort(v.begin(), v.end(), natural_less);
    return v;
}

json sorted_members(const NumberSet& numbers) {
    return sorted_numbers(numbers);
}

// `a` is taken by value and returned with b's members added, leaving the caller's set untouched.
NumberSet unite(NumberSet a, const NumberSet& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// True when the numbers are exactly 1..n.
bool consecutive(const NumberSet& numbers) {
    // The loop asks for "1" through "n", where n is the set's size, so success means the set is
    // exactly {1..n}. An empty set passes, and "01" fails because to_string gives "1".
    for (size_t i = 1; i <= numbers.size(); ++i) {
        if (!numbers.count(std::to_string(i))) {
            return false;
        }
    }
    return true;
}

// The pin count a package name ends with ("SOIC-8" → 8, "SOT-23-5" → 5).
std::optional<size_t> package_pins(const json& info) {
    if (!info.is_object() || !info.contains("package") || !info["package"].is_string()) {
        return std::nullopt;
    }
    std::string package = info["package"].get<std::string>();
    size_t end = package.size();
    size_t start = end;
    // Walks back over trailing digits. The run must be 1 to 4 digits, must not be the whole
    // string, and must follow '-' or ' '. "QFN 16" gives 16, while "TO220" gives nullopt.
    while (start > 0 && std::isdigit(static_cast<unsigned char>(package[start - 1]))) {
        --start;
    }
    if (start == end || start == 0 || (package[start - 1] != '-' && package[start - 1] != ' ') || end - start > 4) {
        return std::nullopt;
    }
    return std::stoul(package.substr(start));
}

// Which of the two files is more likely wrong when their numbers disagree:
// the one the datasheet contradicts, else the one whose count differs from the
// package's, else the one whose numbers are not 1..n, else the one missing more.
std::string suspect_format(const NumberSet& sym, const NumberSet& fp, const NumberSet& exposed,
                           const std::optional<NumberSet>& sheet, const json& info) {
    if (sheet) {
        // Each file counts as consistent with the table when its numbers differ from it only in
        // exposed pads. Only a one-sided outcome decides. With sym {1..8}, fp {1..9}, exposed {9}
        // and sheet {1..8}, both are consistent, so the next test runs.
        bool sym_ok = sym == *sheet || minus(unite(minus(sym, *sheet), minus(*sheet, sym)), exposed).empty();
        bool fp_ok = minus(unite(minus(fp, *sheet), minus(*sheet, fp)), exposed).empty();
        if (sym_ok != fp_ok) {
            return sym_ok ? "kicad_mod" : "kicad_sym";
        }
    }
    // Exposed pads are left out of the package-count and 1..n tests, since neither file is
    // expected to number them alike.
    NumberSet sym_core = minus(sym, exposed);
    NumberSet fp_core = minus(fp, exposed);
    if (std::optional<size_t> pins = package_pins(info)) {
        bool sym_ok = sym_core.size() == *pins;
        bool fp_ok = fp_core.size() == *pins;
        if (sym_ok != fp_ok) {
            return sym_ok ? "kicad_mod" : "kicad_sym";
        }
    }
    // Example: sym {1,2,3} and fp {1,2,4}, with no sheet and no package count, have the same size.
    // Only the symbol is 1..n, so the footprint is suspected.
    bool sym_regular = consecutive(sym_core);
    bool fp_regular = consecutive(fp_core);
    if (sym_regular != fp_regular) {
        return sym_regular ? "kicad_mod" : "kicad_sym";
    }
    // The file with fewer numbers is taken to be the one missing pins.
    if (sym.size() != fp.size()) {
        return sym.size() < fp.size() ? "kicad_sym" : "kicad_mod";
    }
    // A full tie falls to the footprint.
    return "kicad_mod";
}

bool is_no_connect_name(const std::string& name) {
    static constexpr std::string_view k_names[] = {"NC", "N/C", "N.C.", "DNC", "NOCONNECT", "NOTCONNECTED"};
    // Matching runs after normalise_pin_name, so "n/c", "~{NC}" and " dnc " all count as
    // no-connect.
    std::string n = normalise_pin_name(name);
    return std::find(std::begin(k_names), std::end(k_names), n) != std::end(k_names);
}

// hints, variants and axes go into the record as they are. Any entry in divergences makes the
// status divergent. compared and missing hold file names.
struct Verdict {
    json hints = json::array();
    json variants = json::array();
    json axes = json::array();
    std::vector<std::string> divergences;  // summary phrases
    std::vector<std::string> compared;
    std::vector<std::string> missing;
};

// Keys in `extra` are copied over the variant, after kind and members are set.
void add_variant(Verdict& v, const std::string& kind, json members, json extra = json::object()) {
    json variant = {{"kind", kind}, {"members", std::move(members)}};
    for (auto& [key, value] : extra.items()) {
        variant[key] = value;
    }
    v.variants.push_back(std::move(variant));
}

// Only one refetch hint is kept per format, so the first reason recorded wins. A pin/pad mismatch
// blaming the symbol is kept over a later swapped-pins hint for the same file.
void add_refetch(Verdict& v, const std::string& format, const fs::path& suspect, const std::string& notes,
                 const std::vector<std::string>& sources, const std::string& expected) {
    for (const json& hint : v.hints) {
        if (hint["action"] == "refetch_library_source" && hint["format"] == format) {
            return;
        }
    }
    v.hints.push_back({{"action", "refetch_library_source"},
                       {"format", format},
                       {"suspect", suspect.filename().string()},
                       {"notes", notes},
                       {"suggested_sources", sources},
                       {"expected_resolution", expected}});
}

// A parse failure is a hint only. Whether it also makes the check divergent depends on the caller.
void add_parse_failure(Verdict& v, const Source& src) {
    v.hints.push_back(
        {{"action", "source_parse_failed"}, {"format", src.format}, {"path", src.path.string()}, {"error", src.error}});
}

}  // namespace

int run_check(const CheckOptions& options) {
    // 1. The chip folder and its MPN.
    std::error_code ec;
    fs::path dir = options.dir.lexically_normal();
    // lexically_normal keeps a trailing separator, so "chips/LM358/" has an empty filename. The
    // MPN is then taken from the parent, "chips/LM358".
    std::string mpn = dir.filename().string();
    if (mpn.empty()) {
        mpn = dir.parent_path().filename().string();
    }
    // The name is checked before the folder's existence. Either failure exits with the usage
    // status, and no result file is written.
    if (!usable_mpn(mpn)) {
        std::fprintf(stderr, "arbiter: chip folder has no usable name: %s\n", options.dir.c_str());
        return k_exit_usage;
    }
    if (!fs::is_directory(dir, ec)) {
        std::fprintf(stderr, "arbiter: no chip folder at %s\n", options.dir.c_str());
        return k_exit_usage;
    }
    // Made absolute so reported paths are complete. A trailing separator would leave an empty
    // filename, so it is stripped by taking the parent.
    dir = fs::absolute(dir, ec).lexically_normal();
    if (dir.filename().empty()) {
        dir = dir.parent_path();
    }

    // 2. Everything there is to compare.
    Source sym = load(dir, dir / (mpn + ".kicad_sym"), "kicad_sym", mpn);
    Source fp = load(dir, dir / (mpn + ".kicad_mod"), "kicad_mod", mpn);
    // The datasheet pin table, looked for only inside the chip folder.
    fs::path table_path = dir / (mpn + "-symbol.extracted.json");
    fs::path info_path = dir / "info.json";
    // An info.json that leads out of the folder is not read, and info stays a null JSON value.
    // package_pins then yields nothing for it.
    json info = inside(dir, info_path) ? util::read_json(info_path).value : json();
    // The same list is offered in every refetch hint below.
    std::vector<std::string> sources = untried_sources(info);

    Verdict v;
    // Each main file lands in exactly one of missing, a parse-failure hint, or compared.
    for (const Source* src : {&sym, &fp}) {
        std::string name = src->path.filename().string();
        if (src->state == State::Missing) {
            v.missing.push_back(name);
        } else if (src->state == State::Failed) {
            add_parse_failure(v, *src);
        } else {
            v.compared.push_back(name);
        }
    }

    std::string status;
    std::string summary;
    // A missing file makes the check unrecoverable even when the other one failed to parse; that
    // failure is still recorded as a hint above.
    if (sym.state == State::Missing || fp.state == State::Missing) {
        // 3a. Without both files there is nothing to check against.
        std::vector<std::string> what;
        if (sym.state == State::Missing) {
            what.push_back("no symbol (" + sym.path.filename().string() + ")");
        }
        if (fp.state == State::Missing) {
            what.push_back("no footprint (" + fp.path.filename().string() + ")");
        }
        status = "unrecoverable";
        summary = util::join(what, " and ") + " in " + dir.string();
    } else if (sym.state == State::Failed || fp.state == State::Failed) {
        // 3b. A main file that does not parse is surely the one to fetch again.
        for (const Source* src : {&sym, &fp}) {
            if (src->state == State::Failed) {
                // Each failing main file gets its own refetch hint and divergence phrase. The
                // summary is built from those phrases further down.
                add_refetch(v, src->format, src->path, src->path.filename().string() + " does not parse: " + src->error,
                            sources, "a " + src->format + " file that parses");
                v.divergences.push_back(src->path.filename().string() + " does not parse");
            }
        }
        status = "divergent";
    } else {
        // 3c. Symbol against footprint.
        NumberSet sym_numbers = sym.symbol.numbers();
        NumberSet fp_numbers = fp.pads.numbers();
        const NumberSet& exposed = fp.pads.exposed;
        // pads_without_pin leaves out exposed pads, so an exposed pad the symbol lacks is not a
        // mismatch. With sym {1..8}, fp {1..9} and exposed {9}, both sets are empty and agree is
        // true.
        NumberSet pins_without_pad = minus(sym_numbers, fp_numbers);
        NumberSet pads_without_pin = minus(minus(fp_numbers, sym_numbers), exposed);
        // The pins and pads counts include exposed pads.
        v.axes.push_back({{"axis", "symbol_vs_footprint"},
                          {"agree", pins_without_pad.empty() && pads_without_pin.empty()},
                          {"pins", sym_numbers.size()},
                          {"pads", fp_numbers.size()},
                          {"pins_without_pad", sorted_members(pins_without_pad)},
                          {"pads_without_pin", sorted_members(pads_without_pin)}});
        // An exposed number is a variant when the symbol has no pin for it or several pads share
        // it.
        NumberSet exposed_variant;
        for (const std::string& n : exposed) {
            if (!sym_numbers.count(n) || fp.pads.repeated.count(n)) {
                exposed_variant.insert(n);
            }
        }
        if (!exposed_variant.empty()) {
            add_variant(v, "exposed_pad", sorted_members(exposed_variant),
                        {{"notes", "exposed or thermal pad absent from the symbol or split into several pads"}});
        }
        // Repeated exposed numbers are already reported as exposed_pad, so they are left out here.
        NumberSet repeated = minus(fp.pads.repeated, exposed);
        if (!repeated.empty()) {
            add_variant(v, "repeated_pad_number", sorted_members(repeated),
                        {{"notes", "several pads share these numbers (paste or via arrays, split pads)"}});
        }
        if (!fp.pads.unnumbered.empty()) {
            add_variant(v, "unnumbered_pads", fp.pads.unnumbered,
                        {{"notes", "pads without a number (mechanical, paste or mounting)"}});
        }
        NumberSet stacked = unite(sym.symbol.stacked_hidden, sym.symbol.repeated);
        if (!stacked.empty()) {
            add_variant(v, "stacked_pins", sorted_members(stacked),
                        {{"notes", "hidden pins stacked on another pin, or pins sharing a number"}});
        }

        // 3d. Against the datasheet's pin table.
        std::optional<NumberSet> sheet_numbers;
        std::map<std::string, std::string> sheet_names;  // number → name in the datasheet
        DatasheetDiff sheet;
        // symlink_status makes a dangling link count as present, so it is reported as a parse
        // failure rather than as missing.
        if (fs::exists(fs::symlink_status(table_path, ec))) {
            util::Result<std::string> text =
                inside(dir, table_path) ? util::read_text(table_path)
                                        : util::Result<std::string>(util::Error("leads out of the chip folder"));
            // A read error is carried into the table result, so one hint covers reading,
            // containment and parsing.
            util::Result<std::vector<TablePin>> table =
                text ? parse_pin_table(*text) : util::Result<std::vector<TablePin>>(text.error());
            if (!table) {
                v.hints.push_back({{"action", "source_parse_failed"},
                                   {"format", "symbol_extracted_json"},
                                   {"path", table_path.string()},
                                   {"error", table.error().one_line()}});
            } else if (!table->empty()) {
                v.compared.push_back(table_path.filename().string());
                // sheet_numbers is set only for a non-empty table, so an empty table is listed as
                // compared but adds no datasheet axis and no datasheet claim in the summary.
                // emplace keeps the first name given for each number.
                sheet_numbers = NumberSet();
                for (const TablePin& p : *table) {
                    sheet_numbers->insert(p.number);
                    sheet_names.emplace(p.number, p.name);
                }
                // Names are compared only when the symbol's pin names are not all stubs.
                sheet = compare_with_datasheet(sym.symbol, *table, exposed, !sym.symbol.stub_names);
                // A symbol may leave out the pins the datasheet marks not connected.
                for (const std::string& n : NumberSet(sheet.only_in_datasheet)) {
                    if (is_no_connect_name(sheet_names[n])) {
                        sheet.only_in_datasheet.erase(n);
                    }
                }
                json names = json::object();
                for (const auto& [number, pair] : sheet.names) {
                    names[number] = {{"symbol", pair.first}, {"datasheet", pair.second}};
                }
                v.axes.push_back({{"axis", "symbol_vs_datasheet"},
                                  {"agree", sheet.only_in_datasheet.empty() && sheet.only_in_symbol.empty() &&
                                                sheet.swapped.empty() && sheet.renamed.empty()},
                                  {"only_in_datasheet", sorted_members(sheet.only_in_datasheet)},
                                  {"only_in_symbol", sorted_members(sheet.only_in_symbol)},
                                  {"swapped", sorted_members(sheet.swapped)},
                                  {"renamed", sorted_members(sheet.renamed)},
                                  {"names", names}});
                // Renamed pins are a variant only. Swapped pins, handled below, are a divergence.
                if (!sheet.renamed.empty()) {
                    json differ = json::object();
                    for (const std::string& n : sheet.renamed) {
                        differ[n] = names[n];
                    }
                    add_variant(v, "datasheet_names", sorted_members(sheet.renamed), {{"names", differ}});
                }
            } else {
                v.compared.push_back(table_path.filename().string());
            }
        } else {
            v.missing.push_back(table_path.filename().string());
        }

        // 3e. The verdict on the main pair, with the file most likely wrong.
        // Pads the datasheet marks as not connected need no pin.
        NumberSet unconnected;
        // Only possible when a table gave names. Pads whose datasheet name is a no-connect are
        // excluded before deciding whether the pair diverges.
        for (const std::string& n : pads_without_pin) {
            auto it = sheet_names.find(n);
            if (it != sheet_names.end() && is_no_connect_name(it->second)) {
                unconnected.insert(n);
            }
        }
        if (!unconnected.empty()) {
            pads_without_pin = minus(pads_without_pin, unconnected);
            add_variant(v, "unconnected_pads_without_pin", sorted_members(unconnected),
                        {{"notes", "the datasheet marks these pins not connected; the symbol leaves them out"}});
        }
        // Read after the no-connect pins were dropped at 3d, so those alone do not count as a
        // difference.
        bool sheet_numbers_differ =
            sheet_numbers && (!sheet.only_in_datasheet.empty() || !sheet.only_in_symbol.empty());
        if (!pins_without_pad.empty() || !pads_without_pin.empty()) {
            // Picks the file to refetch using the datasheet, the package name, numbering
            // regularity and counts, in that order.
            std::string format = suspect_format(sym_numbers, fp_numbers, exposed, sheet_numbers, info);
            std::string notes = "pins without pad: " + join_numbers(pins_without_pad) +
                                "; pads without pin: " + join_numbers(pads_without_pin);
            if (sheet_numbers) {
                notes += "; datasheet table has " + std::to_string(sheet_numbers->size()) + " pins";
            }
            const Source& suspect = format == "kicad_sym" ? sym : fp;
            add_refetch(v, format, suspect.path, notes, sources,
                        format == "kicad_sym" ? "a symbol whose pin numbers match the footprint's pads"
                                              : "a footprint whose pad numbers match the symbol's pins");
            // Read only when no refetch can act: the reason a person is asked to look.
            v.hints.push_back({{"action", "human_review"}, {"reason", notes}});
            v.divergences.push_back(notes);
        }
        if (!sheet.swapped.empty()) {
            std::vector<std::string> pairs;
            for (const std::string& n : sorted_numbers(sheet.swapped)) {
                pairs.push_back(n + " is " + sheet.names[n].first + " in the symbol, " + sheet.names[n].second +
                                " in the datasheet");
            }
            std::string notes = "pins with exchanged names against the datasheet: " + util::join(pairs, "; ");
            add_refetch(v, "kicad_sym", sym.path, notes, sources, "a symbol whose pin names follow the datasheet");
            v.hints.push_back({{"action", "human_review"},
                               {"reason", "swapped pins " + join_numbers(sheet.swapped)},
                               {"notes", notes}});
            v.divergences.push_back("swapped pins " + join_numbers(sheet.swapped));
        }
        if (sheet_numbers_differ) {
            std::string notes = "datasheet pin numbers not in the symbol: " + join_numbers(sheet.only_in_datasheet) +
                                "; symbol pin numbers not in the datasheet: " + join_numbers(sheet.only_in_symbol);
            // The table is blamed only when symbol and footprint agree. Otherwise the difference
            // is recorded just as a divergence phrase.
            if (pins_without_pad.empty() && pads_without_pin.empty()) {
                // Symbol and footprint agree with each other: the table is the odd one out.
                v.hints.push_back(
                    {{"action", "rerun_quarry_with_stronger_model"}, {"reason", notes}, {"suspect_field", "pins"}});
                v.hints.push_back({{"action", "human_review"},
                                   {"reason", "datasheet pin table disagrees with symbol and footprint"},
                                   {"notes", notes}});
            }
            v.divergences.push_back(notes);
        }

        // 3f. Per-origin copies against the main files.
        for (const auto& [format, main] : {std::pair<std::string, const Source*>{"kicad_sym", &sym},
                                           std::pair<std::string, const Source*>{"kicad_mod", &fp}}) {
            // Copies that fail to load add a parse-failure hint but no divergence. A differing
            // copy is a variant, not a divergence.
            for (const auto& [method, path] : origin_copies(dir, mpn, format)) {
                Source copy = load(dir, path, format, mpn);
                copy.method = method;
                if (copy.state != State::Ok) {
                    add_parse_failure(v, copy);
                    continue;
                }
                v.compared.push_back(path.filename().string());
                NumberSet a = format == "kicad_sym" ? main->symbol.numbers() : main->pads.numbers();
                NumberSet b = format == "kicad_sym" ? copy.symbol.numbers() : copy.pads.numbers();
                // Symmetric difference of the numbers, plus numbers both have whose pin name or
                // pad position differs.
                NumberSet differ = unite(minus(a, b), minus(b, a));
                differ = unite(differ, format == "kicad_sym" ? renamed_pins(main->symbol, copy.symbol)
                                                             : moved_pads(main->pads, copy.pads));
                v.axes.push_back({{"axis", "origin_copy"},
                                  {"file", path.filename().string()},
                                  {"method", method},
                                  {"agree", differ.empty()}});
                if (!differ.empty()) {
                    add_variant(v, "origin_copy_differs", sorted_members(differ),
                                {{"method", method}, {"format", format}, {"file", path.filename().string()}});
                }
            }
        }

        // 3g. Stub pin names: the datasheet's table is the better source of names.
        if (sym.symbol.stub_names) {
            // Emitted whether or not a datasheet table exists.
            v.hints.push_back({{"action", "ul_symbol_has_stub_names"},
                               {"source", sym.path.filename().string()},
                               {"pin_count", sym.symbol.pin_count},
                               {"suggestion", "author the symbol's pin names from " + table_path.filename().string()},
                               {"kestrel_action", "mark symbol_source quarry-preferred"}});
        }

        // Divergence outranks variants, and variants outrank a clean match.
        if (!v.divergences.empty()) {
            status = "divergent";
        } else if (!v.variants.empty()) {
            status = "golden_with_variants";
            json caveats = json::array();
            for (const json& variant : v.variants) {
                // Each caveat reads "kind: members", for example "exposed_pad: 9".
                caveats.push_back(variant["kind"].get<std::string>() + ": " +
                                  util::join(variant["members"].get<std::vector<std::string>>(), ", "));
            }
            v.hints.push_back({{"action", "accept_with_caveats"}, {"caveats", caveats}});
        } else {
            status = "golden";
        }
        if (status != "divergent") {
            summary = "symbol and footprint agree on " + std::to_string(sym_numbers.size()) + " pins";
            if (sheet_numbers) {
                summary += ", as does the datasheet";
            }
            if (!v.variants.empty()) {
                std::vector<std::string> kinds;
                for (const json& variant : v.variants) {
                    kinds.push_back(variant["kind"].get<std::string>());
                }
                summary += "; variants: " + util::join(kinds, ", ");
            }
        }
    }
    // Covers both the parse-failure branch and the mismatch branch. An unrecoverable check keeps
    // its own summary.
    if (status == "divergent") {
        summary = "divergent: " + util::join(v.divergences, "; ");
    }

    // 4. The result record.
    int exit_code = status == "divergent"       ? k_exit_divergent
                    : status == "unrecoverable" ? k_exit_unrecoverable
                                                : k_exit_agree;
    json record = {
        {"schema_version", "1"},
        {"status", status},
        {"exit_code", exit_code},
        {"mpn", mpn},
        {"summary", summary},
        {"sources_compared", v.compared},
        {"sources_missing", v.missing},
        {"axes", v.axes},
        {"hints", v.hints},
        {"variants", v.variants},
    };
    // The record is written into the chip folder itself. If writing fails, the check exits with
    // the usage status and reports the error on standard error.
    fs::path result_path = dir / (mpn + "-arbiter.result.json");
    util::Status written = util::write_json(result_path, record);
    if (!written) {
        std::fprintf(stderr, "arbiter: %s\n", written.error().one_line().c_str());
        return k_exit_usage;
    }
    // The record is written whatever json_only says; the flag only suppresses this line.
    if (!options.json_only) {
        std::printf("arbiter: %s %s: %s\n", mpn.c_str(), status.c_str(), summary.c_str());
    }
    return exit_code;
}

}  // namespace kestrel::arbiter
