// The validation loop. The tools are judged only by the result files they
// leave: their exit status is ignored, and a result that cannot be read whole
// ends the run. Repairs are tried in a fixed order and each kind at most as
// often as the loop allows, so a run always ends.

#include "validate/validate.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "bridge/text.hpp"
#include "common/output.hpp"
#include "library/chip.hpp"
#include "library/ledger.hpp"
#include "util/json_file.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace kestrel::validate {

namespace {

// Merges several lambdas into one visitor for std::visit, each lambda handling one alternative.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduction guide so Overloaded{...} can be built from lambdas without naming their types.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Written into info.json next to symbol_source whenever the symbol is marked quarry-preferred.
constexpr const char* k_symbol_source_reason =
    "arbiter reported ul_symbol_has_stub_names; .kicad_sym pin names are stubs (the UL bundle did not carry real "
    "labels). Downstream sym_create should author from <MPN>-symbol.extracted.json instead.";

// Keyword rules of suggested sources, tried in order.
struct SourceRule {
    std::string_view keyword;
    std::string_view slug;
};
// Matched as substrings of the lowered source, first rule wins, so order matters:
// "componentsearchengine" and "ultra librarian" sit before the shorter "cse", and "manufacturer"
// is checked before every other keyword.
constexpr SourceRule k_source_rules[] = {
    {"manufacturer", "manufacturer"},
    {"mfr", "manufacturer"},
    {"vendor", "manufacturer"},
    {"snapmagic", "snapmagic"},
    {"snapeda", "snapmagic"},
    {"mouser", "mouser"},
    {"digikey", "digikey"},
    {"arrow", "arrow"},
    {"ultra librarian", "cse_ul"},
    {"ultralibrarian", "cse_ul"},
    {"componentsearchengine", "cse_ul"},
    {"cse", "cse_ul"},
    {"lcsc", "lcsc"},
};

// Used for optional tool text: the value when present, otherwise the given placeholder.
std::string or_text(const std::optional<std::string>& value, std::string_view fallback) {
    return value ? *value : std::string(fallback);
}

// One run's state and the steps that change it.
class Run {
public:
    // Only a reference to `io` is kept, so the caller's ValidateIo must outlive the run.
    Run(fs::path dir, std::string mpn, const ValidateIo& io) : m_dir(std::move(dir)), m_mpn(std::move(mpn)), m_io(io) {}

    util::Result<ValidationOutcome> execute();

private:
    util::Status run_quarry(const std::vector<std::string>& extra, const std::string& context);
    util::Status run_arbiter();
    void apply_metadata_patches();
    void apply_metadata_patch(const UpdateUpstreamMetadata& hint);
    util::Status mark_preferred_symbol();
    util::Status refetch_child(const std::string& format, const std::string& source);
    void write_status_file();
    std::string divergence_summary() const;
    void walk_divergent_hints(int round, bool& acted);

    fs::path m_dir;
    std::string m_mpn;
    const ValidateIo& m_io;
    // Datasheet locations already handed to the extractor; none is handed over twice.
    std::set<std::string> m_tried;
    // Repairs already tried this run, keyed "refetch_attempted|<format>", "mark_quarry_preferred"
    // and "rerun_stronger_model", so each is tried at most once across rounds.
    std::set<std::string> m_done;
    // The latest verdicts, replaced only when a new result file reads whole.
    QuarryResult m_quarry;
    ArbiterResult m_arbiter;
    // Set once info.json has been marked quarry-preferred, in either a divergent or a golden
    // round.
    bool m_marked = false;
    std::optional<util::Error> m_failure;  // a tool failure met inside the hint walk
};

// The tool's exit status is ignored; only a failure to run it gets `context`, while a result-file
// failure keeps the reader's own context.
util::Status Run::run_quarry(const std::vector<std::string>& extra, const std::string& context) {
    std::vector<std::string> argv = {"quarry", "extract", m_dir.string(), "--force", "--json-only"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    util::Result<int> ran = m_io.run_tool(argv);
    if (!ran) {
        return std::move(ran).error().context(context);
    }
    util::Result<QuarryResult> result = read_quarry_result(m_dir);
    if (!result) {
        return std::move(result).error();
    }
    m_quarry = std::move(result).value();
    return {};
}

// Same pattern as run_quarry: exit status ignored, verdict taken only from the result file.
util::Status Run::run_arbiter() {
    util::Result<int> ran = m_io.run_tool({"arbiter", "check", m_dir.string(), "--json-only"});
    if (!ran) {
        return std::move(ran).error().context("running arbiter check");
    }
    util::Result<ArbiterResult> result = read_arbiter_result(m_dir);
    if (!result) {
        return std::move(result).error();
    }
    m_arbiter = std::move(result).value();
    return {};
}

void Run::apply_metadata_patch(const UpdateUpstreamMetadata& hint) {
    // The file is the tool's to name and may be any JSON file; its member order
    // is kept, and the rewrite is locked and atomic like every other.
    const fs::path path(hint.file);
    // A bare file name has an empty parent, so the lock is taken on the working directory.
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    util::Status st = [&]() -> util::Status {
        // The lock is a local of the lambda, held through the read, patch and write and released
        // when the lambda returns.
        util::Result<util::DirLock> lock = util::DirLock::acquire(folder);
        if (!lock) {
            return std::move(lock).error();
        }
        util::Result<std::string> text = util::read_text(path);
        if (!text) {
            // Reports the read error's last cause, or its message when it has none, under the
            // hint's own file name instead of the reader's context.
            return util::Error(text.error().causes.empty() ? text.error().message : text.error().causes.back())
                .context("reading " + hint.file);
        }
        // The ordered variant keeps the file's member order when it is written back.
        util::ordered_json doc = util::parse_ordered_json(*text);
        if (doc.is_discarded()) {
            return util::Error(text->empty() ? "the file is empty" : "not valid JSON").context("parsing " + hint.file);
        }
        if (!doc.is_object()) {
            return util::Error(hint.file + " is not a JSON object");
        }
        // The key is set or replaced at the top level only; a key containing dots names one
        // member, not a nested path.
        doc[hint.key] = hint.extracted;
        return util::write_json(path, doc);
    }();
    // A failed patch is only warned about; the run goes on.
    if (!st) {
        m_io.err("WARN: could not apply update_upstream_metadata to " + hint.file + " (key=" + hint.key +
                 "): " + st.error().one_line());
        return;
    }
    m_io.out("OK: patched " + hint.file + " \u2192 " + hint.key + " := " + util::dump_json(hint.extracted, -1));
}

// Patches are applied in hint order, so of two hints for the same file and key the later value
// stays.
void Run::apply_metadata_patches() {
    for (const QuarryHint& hint : m_quarry.hints) {
        if (const auto* patch = std::get_if<UpdateUpstreamMetadata>(&hint)) {
            apply_metadata_patch(*patch);
        }
    }
}

util::Status Run::mark_preferred_symbol() {
    const fs::path path = m_dir / "info.json";
    // The callback sees the current file state; returning an error aborts the update, returning a
    // document has it written.
    return util::update_json(path, [&](const util::JsonRead& current) -> util::Result<std::optional<util::json>> {
        switch (current.state) {
            case util::ReadState::Missing:
            case util::ReadState::Unreadable:
                // A missing file may come with no error text, so the usual system wording stands
                // in.
                return util::Error(current.error.empty() ? "No such file or directory" : current.error)
                    .context("reading " + path.string());
            case util::ReadState::Unparseable:
                return util::Error(current.error).context("parsing " + path.string());
            case util::ReadState::Ok:
                break;
        }
        util::json doc = current.value;
        if (doc.is_object()) {
            doc["symbol_source"] = "quarry-preferred";
            doc["symbol_source_reason"] = k_symbol_source_reason;
        }
        // A document of another shape is written back as it was parsed.
        return std::optional<util::json>(std::move(doc));
    });
}

// An unmappable source is logged to the ledger and fails before any child process is started.
util::Status Run::refetch_child(const std::string& format, const std::string& source) {
    std::optional<std::string> slug = normalize_source(source);
    if (!slug) {
        m_io.ledger(m_mpn, "refetch_unknown_source",
                    "arbiter suggested " + bridge::quoted(source) + " which doesn't map to a known ladder slug");
        return util::Error("could not normalize source slug from " + bridge::quoted(source));
    }
    m_io.out("OK: invoking `kestrel refetch " + m_mpn + " --format " + format + " --source " + *slug +
             "` (180s download window)");
    util::Result<int> ran = m_io.run_tool({"kestrel", "refetch", m_mpn, "--format", format, "--source", *slug});
    if (!ran) {
        return util::Error("could not exec kestrel refetch: " + ran.error().one_line());
    }
    // Unlike the extractor and checker, the refetch child is judged by its exit code: anything but
    // 0 fails.
    if (*ran != 0) {
        return util::Error(
            "kestrel refetch exited non-zero (timeout, user didn't click, or import failed) \u2014 see "
            "info.json.fetched_via_chain");
    }
    return {};
}

// A failed write prints nothing and leaves the outcome unchanged; only success is announced.
void Run::write_status_file() {
    util::json status = util::json::object();
    status["arbiter_status"] = m_arbiter.status;
    status["schema_version"] = "1";
    status["sources_compared"] = m_arbiter.sources_compared;
    status["sources_missing"] = m_arbiter.sources_missing;
    // An absent summary is written as JSON null, not left out.
    status["summary"] = m_arbiter.summary ? util::json(*m_arbiter.summary) : util::json();
    status["validated_at"] = util::unix_now();
    util::json variants = util::json::array();
    for (const ArbiterVariant& v : m_arbiter.variants) {
        variants.push_back(variant_json(v));
    }
    status["variants"] = std::move(variants);
    const fs::path path = m_dir / (m_mpn + "-validation-status.json");
    if (util::write_json(path, status)) {
        m_io.out("OK: validation status persisted to " + path.string());
    }
}

// Every refetch hint is counted, but the format@source pairs are deduplicated and sorted, the
// source cut at its first ':': two kicad_sym hints whose first sources are "mouser:1" and
// "mouser:2" give "2 divergent axis hint(s) ... kicad_sym@mouser". Review reasons are
// deduplicated; parse failures keep order and duplicates.
std::string Run::divergence_summary() const {
    std::vector<std::string> parts;
    size_t refetch_hints = 0;
    std::set<std::pair<std::string, std::string>> pairs;
    std::set<std::string> reviews;
    std::vector<std::string> parse_failures;
    for (const ArbiterHint& hint : m_arbiter.hints) {
        if (const auto* r = std::get_if<RefetchLibrarySource>(&hint)) {
            ++refetch_hints;
            if (!r->suggested_sources.empty()) {
                const std::string& first = r->suggested_sources.front();
                pairs.emplace(r->format, first.substr(0, first.find(':')));
            }
        } else if (const auto* h = std::get_if<HumanReview>(&hint)) {
            reviews.insert(or_text(h->reason, "?"));
        } else if (const auto* p = std::get_if<SourceParseFailed>(&hint)) {
            parse_failures.push_back("parse_failed:" + p->format + "(" + or_text(p->error, "?") + ")");
        }
    }
    if (refetch_hints > 0) {
        std::vector<std::string> list;
        for (const auto& [format, source] : pairs) {
            list.push_back(format + "@" + source);
        }
        parts.push_back(std::to_string(refetch_hints) +
                        " divergent axis hint(s) \u2192 refetch needed: " + util::join(list, ", "));
    }
    for (const std::string& reason : reviews) {
        parts.push_back("human_review:" + reason);
    }
    parts.insert(parts.end(), parse_failures.begin(), parse_failures.end());
    if (!parts.empty()) {
        return util::join(parts, "; ");
    }
    // With no refetch, review or parse-failure hints the checker's summary is used, or a fixed
    // text when it has none.
    return or_text(m_arbiter.summary, "arbiter divergent \u2014 no actionable hints");
}

// Acts on the first hint of a divergent verdict that can be acted on. Sets
// `acted` when a repair was made.
void Run::walk_divergent_hints(int round, bool& acted) {
    // Every line of this walk names its round, e.g. "OK: arbiter round 2 ...".
    const std::string prefix = "OK: arbiter round " + std::to_string(round) + " \u2014 ";
    // The hints are copied: a stronger-model run replaces nothing here, but a
    // refetch child may rewrite the checker's file on disk.
    const std::vector<ArbiterHint> hints = m_arbiter.hints;
    for (const ArbiterHint& hint : hints) {
        if (const auto* r = std::get_if<RefetchLibrarySource>(&hint)) {
            const std::string entry = "refetch_attempted|" + r->format;
            // Each format is refetched at most once per run whatever its outcome, and a hint
            // without suggested sources cannot be acted on.
            if (m_done.count(entry) || r->suggested_sources.empty()) {
                continue;
            }
            const std::string& source = r->suggested_sources.front();
            m_io.out(prefix + "refetch_library_source " + r->format + " from " + source +
                     " (suspect: " + or_text(r->suspect, "?") + ", " + or_text(r->notes, "no notes") + ")");
            util::Status st = refetch_child(r->format, source);
            // Recorded only after the attempt, whether or not it succeeded, so a later round skips
            // this format.
            m_done.insert(entry);
            if (st) {
                acted = true;
                return;
            }
            m_io.err("WARN: refetch " + r->format + "/" + source + " failed: " + st.error().one_line());
            for (const std::string& other : r->suggested_sources) {
                (void)refetch_child(r->format, other);
            }
            // A failed refetch does not count as acting; the walk moves on to the next hint.
            continue;
        }
        // Marking is tried once per run; a failure ends this walk without acting, which ends the
        // run as needing a human.
        if (std::holds_alternative<UlSymbolHasStubNames>(hint)) {
            if (m_done.count("mark_quarry_preferred")) {
                continue;
            }
            m_done.insert("mark_quarry_preferred");
            util::Status st = mark_preferred_symbol();
            if (!st) {
                m_io.err("WARN: could not mark quarry-preferred: " + st.error().one_line());
                return;
            }
            m_io.out(prefix + "marked symbol source quarry-preferred (UL stub names)");
            m_marked = true;
            acted = true;
            return;
        }
        if (const auto* s = std::get_if<RerunQuarryWithStrongerModel>(&hint)) {
            if (m_done.count("rerun_stronger_model")) {
                continue;
            }
            m_done.insert("rerun_stronger_model");
            // The hint's suggested model, or the built-in default when it names none.
            const std::string model = or_text(s->suggested_model, k_default_stronger_model);
            m_io.out(prefix + "re-running quarry with model " + model + " (reason: " + or_text(s->reason, "?") + ")");
            if (util::Status st = run_quarry({"--model", model}, "running quarry extract --model"); !st) {
                // The walk returns nothing, so the tool failure is parked here for execute to
                // return.
                m_failure = std::move(st).error();  // ends the run
                return;
            }
            acted = true;
            return;
        }
    }
}

// Order: first extraction, alternate PDFs while the extractor asks for one, its verdict, metadata
// patches, then checker rounds that each act on at most one repair.
util::Result<ValidationOutcome> Run::execute() {
    // First extraction.
    m_io.out("OK: validate " + m_mpn + " \u2014 running quarry \u2026");
    if (util::Status st = run_quarry({}, "running quarry extract"); !st) {
        return std::move(st).error();
    }
    // The first datasheet counts as tried, so it is never offered again as an alternate.
    m_tried.insert(m_quarry.datasheet_used);

    // Other datasheet PDFs, as long as the extractor asks for a better one.
    int attempts = 0;
    // Each pass counts an attempt before running; once attempts exceeds k_max_alternate_pdfs the
    // run stops, having run the extractor that many extra times.
    while (m_quarry.status == "needs_better_pdf") {
        ++attempts;
        if (attempts > k_max_alternate_pdfs) {
            return ValidationOutcome(NeedsHuman{
                m_mpn, "quarry needs_better_pdf after " + std::to_string(attempts) + " attempts; out of candidates",
                "needs_better_pdf", std::nullopt});
        }
        std::optional<std::string> candidate;
        // The first untried candidate wins, scanning hints in order and candidates in order within
        // each hint.
        for (const QuarryHint& hint : m_quarry.hints) {
            if (const auto* alt = std::get_if<TryAlternatePdf>(&hint)) {
                for (const std::string& c : alt->candidates) {
                    if (!m_tried.count(c)) {
                        candidate = c;
                        break;
                    }
                }
            }
            if (candidate) {
                break;
            }
        }
        if (!candidate) {
            return ValidationOutcome(NeedsHuman{m_mpn,
                                                "quarry needs_better_pdf \u2014 no untried candidate PDFs in hints[]",
                                                "needs_better_pdf", std::nullopt});
        }
        m_io.out("OK: quarry wants alternate PDF \u2192 trying " + *candidate);
        // Marked tried before the run, so a candidate that yields needs_better_pdf again is not
        // offered again.
        m_tried.insert(*candidate);
        if (util::Status st = run_quarry({"--pdf", *candidate}, "running quarry extract"); !st) {
            return std::move(st).error();
        }
    }

    // The extractor's own verdict.
    if (m_quarry.status == "unrecoverable") {
        return ValidationOutcome(QuarryUnrecoverable{m_mpn, m_quarry.summary});
    }
    // Any status outside the known three ends the run for a human, with the status reported.
    if (m_quarry.status != "ok") {
        return ValidationOutcome(
            NeedsHuman{m_mpn, "quarry returned unexpected status " + m_quarry.status, m_quarry.status, std::nullopt});
    }
    // Applied once, after the first ok verdict; a later stronger-model rerun does not apply its
    // patches again.
    apply_metadata_patches();

    // Checker rounds, each acting on at most one repair.
    m_io.out("OK: quarry complete; running arbiter \u2026");
    // The checker runs again every round, since a repair changes what it compares.
    for (int round = 1; round <= k_max_checker_rounds; ++round) {
        if (util::Status st = run_arbiter(); !st) {
            return std::move(st).error();
        }
        const std::string status = m_arbiter.status;
        if (status == "divergent") {
            bool acted = false;
            walk_divergent_hints(round, acted);
            if (m_failure) {
                return *m_failure;
            }
            // Nothing could be acted on: the status is persisted and the reason summarises the
            // hints.
            if (!acted) {
                write_status_file();
                return ValidationOutcome(NeedsHuman{m_mpn, divergence_summary(), "ok", "divergent"});
            }
            // A repair in the last round leaves no round to check it, so the run stops divergent.
            if (round == k_max_checker_rounds) {
                return ValidationOutcome(
                    NeedsHuman{m_mpn, "arbiter still divergent after " + std::to_string(round) + " repair rounds", "ok",
                               "divergent"});
            }
            continue;
        }
        if (status == "golden" || status == "golden_with_variants") {
            // Every stub-names hint triggers marking; a failure is only warned about and does not
            // change the golden outcome.
            for (const ArbiterHint& hint : m_arbiter.hints) {
                if (!std::holds_alternative<UlSymbolHasStubNames>(hint)) {
                    continue;
                }
                if (util::Status st = mark_preferred_symbol(); !st) {
                    m_io.err("WARN: could not mark " + m_mpn +
                             " symbol source quarry-preferred: " + st.error().one_line());
                } else {
                    m_marked = true;
                }
            }
            write_status_file();
            if (status == "golden") {
                // The Golden outcome carries only the MPN; a marked symbol is reported only with
                // variants.
                return ValidationOutcome(Golden{m_mpn});
            }
            return ValidationOutcome(GoldenWithVariants{m_mpn, m_arbiter.variants, m_marked});
        }
        if (status == "unrecoverable") {
            write_status_file();
            return ValidationOutcome(
                NeedsHuman{m_mpn, or_text(m_arbiter.summary, "arbiter unrecoverable"), "ok", "unrecoverable"});
        }
        // Any other status ends the run without a status file.
        return ValidationOutcome(NeedsHuman{m_mpn, "arbiter returned unexpected status " + status, "ok", status});
    }
    // Every path through the last round returns, so this is reached only when the round limit is
    // below one.
    return ValidationOutcome(NeedsHuman{m_mpn, "arbiter still divergent after 5 repair rounds", "ok", "divergent"});
}

}  // namespace

// Lowering is ASCII-only, and the first rule whose keyword occurs anywhere wins: "SnapEDA" becomes
// "snapeda" and maps to snapmagic; no match gives nothing.
std::optional<std::string> normalize_source(std::string_view source) {
    const std::string lower = util::to_lower(source);
    for (const SourceRule& rule : k_source_rules) {
        if (lower.find(rule.keyword) != std::string::npos) {
            return std::string(rule.slug);
        }
    }
    return std::nullopt;
}

// A trailing separator leaves an empty filename, so its parent is taken; "/" has no relative path
// and yields nothing, as do ".", ".." and names that are not UTF-8.
std::optional<std::string> chip_dir_name(const fs::path& chip_dir) {
    fs::path dir = chip_dir;
    if (!dir.has_filename() && dir.has_relative_path()) {
        dir = dir.parent_path();  // "lib/X/" names X
    }
    std::string name = dir.filename().string();
    if (name.empty() || name == "." || name == ".." || !util::valid_utf8(name)) {
        return std::nullopt;
    }
    return name;
}

ValidateIo default_io() {
    ValidateIo io;
    // Child tools share this process's input, output and error streams, and their exit code is
    // returned for the caller to judge.
    io.run_tool = [](const std::vector<std::string>& argv) -> util::Result<int> {
        util::RunOptions options;
        options.inherit_input = true;
        options.out = util::Stream::Inherit;
        options.err = util::Stream::Inherit;
        util::Result<util::ProcessResult> ran = util::run(argv, options);
        if (!ran) {
            return std::move(ran).error();
        }
        return ran->exit_code;
    };
    io.out = [](std::string_view text) { common::line(text); };
    io.err = [](std::string_view text) { common::err_line(text); };
    // The ledger append's result is discarded.
    io.ledger = [](const std::string& mpn, const std::string& outcome, const std::string& note) {
        (void)library::append_chain_entry(mpn, 0, outcome, note);
    };
    return io;
}

// The folder name becomes the MPN that names every result file of the run.
util::Result<ValidationOutcome> run_validation(const fs::path& chip_dir, const ValidateIo& io) {
    std::optional<std::string> mpn = chip_dir_name(chip_dir);
    if (!mpn) {
        return util::Error("chip dir has no basename: " + chip_dir.string());
    }
    Run run(chip_dir, *mpn, io);
    return run.execute();
}

void print_outcome(const ValidationOutcome& outcome, const std::function<void(std::string_view)>& out) {
    // std::visit requires a handler for every alternative, so adding an outcome type means adding
    // a lambda here.
    std::visit(Overloaded{
                   [&](const Golden& g) { out("OK: " + g.mpn + " \u2192 GOLDEN (every source agrees)"); },
                   [&](const GoldenWithVariants& g) {
                       const size_t n = g.variants.size();
                       // One variant reads "(1 variant)", any other count takes the plural.
                       out("OK: " + g.mpn + " \u2192 GOLDEN_WITH_VARIANTS (" + std::to_string(n) + " variant" +
                           (n == 1 ? "" : "s") + ")");
                       for (const ArbiterVariant& v : g.variants) {
                           out("    variant: " + v.kind);
                       }
                       if (g.marked_quarry_preferred) {
                           out("    note: symbol_source = quarry-preferred (UL bundle had stub pin names)");
                       }
                   },
                   [&](const NeedsHuman& n) {
                       out("WARN: " + n.mpn + " \u2192 NEEDS_HUMAN");
                       out("    reason: " + n.reason);
                       if (n.quarry_status) {
                           out("    last quarry status: " + *n.quarry_status);
                       }
                       if (n.arbiter_status) {
                           out("    last arbiter status: " + *n.arbiter_status);
                       }
                   },
                   [&](const QuarryUnrecoverable& q) {
                       out("ERROR: " + q.mpn + " \u2192 QUARRY_UNRECOVERABLE");
                       if (q.summary) {
                           out("    " + *q.summary);
                       }
                   },
               },
               outcome);
}

// Golden outcomes give no error; a missing unrecoverable summary leaves nothing after the colon.
std::optional<util::Error> outcome_error(const ValidationOutcome& outcome) {
    if (const auto* n = std::get_if<NeedsHuman>(&outcome)) {
        return util::Error("validation needs human review: " + n->reason);
    }
    if (const auto* q = std::get_if<QuarryUnrecoverable>(&outcome)) {
        return util::Error("quarry unrecoverable: " + q->summary.value_or(""));
    }
    return std::nullopt;
}

// Never fails: every outcome and error is printed through `io.out` (errors too), ending with how
// to re-run validation by hand.
void validation_hook(HookKind kind, const fs::path& chip_dir, const std::string& mpn, const ValidateIo& io) {
    io.out("");
    io.out(
        kind == HookKind::Import
            ? "running validation (quarry + arbiter) \u2014 gold-dataset gate"
            : "running validation (quarry + arbiter) \u2014 this is the agent-to-agent gate downstream tools rely on");
    util::Result<ValidationOutcome> outcome = run_validation(chip_dir, io);
    if (outcome) {
        print_outcome(*outcome, io.out);
        return;
    }
    const std::string rerun = " \u2014 re-run with `kestrel validate " + mpn + "`";
    if (kind == HookKind::Import) {
        io.out("WARN: validate failed for " + mpn + ": " + outcome.error().one_line() + rerun);
    } else {
        io.out("WARN: validate failed: " + outcome.error().one_line() + rerun);
    }
}

}  // namespace kestrel::validate
