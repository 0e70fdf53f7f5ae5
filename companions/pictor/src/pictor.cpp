/*
 * Decides, for each of a chip folder's three preview kinds (symbol, footprint, 3D views), whether
 * to skip, draw or report it, then merges the results into two JSON files in that folder.
 * render_chip builds a Kind per source file and checks it through fresh against the
 * <MPN>-thumbs.json index and the .thumb-pending marker's time. It then calls the matching
 * renderer; successes add to index_updates and cleared, failures to reasons. Only after the loop
 * are the index and .thumb-errors.json rewritten, so a kind that fails keeps its previous index
 * entry.
 */
#include "pictor.hpp"

#include <unistd.h>
#include <optional>
#include <system_error>
#include <vector>

#include "kicad_kinds.hpp"
#include "model.hpp"
#include "util/json_file.hpp"
#include "util/text.hpp"
#include "views.hpp"

namespace kestrel::pictor {

namespace {

using util::json;

// Checked by library_root only when KESTREL_LIB is unset; because symlink_status is used, even a
// dangling link here wins over the folder beside the executable.
constexpr const char* k_dev_library = "/home/velm/project/kestrel/library";

// Gives nullopt when the path is missing, is not a regular file (a directory, say), or its time
// can't be read; the error-code overloads keep it from throwing.
std::optional<fs::file_time_type> mtime(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) {
        return std::nullopt;
    }
    auto t = fs::last_write_time(p, ec);
    if (ec) {
        return std::nullopt;
    }
    return t;
}

// One preview kind of a chip: where its source is, what it produces, and the names it goes by in
// output lines and in the two JSON files.
struct Kind {
    std::string tag;      // the short name in output lines and .thumb-errors.json
    std::string member;   // its member under "thumbnails" in <MPN>-thumbs.json
    fs::path source;      // empty when the chip has none
    std::string missing;  // the file name to mention when there is no source
    // Files the kind produces; fresh checks every one and output lines name the first, so sym and
    // fp hold one path each and threeD holds the view-set names.
    std::vector<fs::path> outputs;
};

// The size and modification time of a source file, as recorded in the index
// when its previews are drawn. A source replaced by a file with an older time
// (a copy that kept its date) still differs here.
std::string signature(const fs::path& source) {
    // Gives an empty string when either the size or the time can't be read; fresh has already
    // required a readable time, so there an empty result comes only from a failed size read.
    std::error_code ec;
    auto size = fs::file_size(source, ec);
    auto t = mtime(source);
    if (ec || !t) {
        return "";
    }
    return std::to_string(size) + ":" + std::to_string(t->time_since_epoch().count());
}

// An artifact set is fresh when the index records it as drawn from the source
// as it is now, every output exists, none is older than the source, and no
// .thumb-pending marker was written after any of them (a forced run writes a
// fresh marker, so it re-renders once; the marker may stay behind without
// forcing every later run).
bool fresh(const Kind& kind, const json& index, const std::optional<fs::file_time_type>& pending) {
    // No readable source time means nothing to compare against, so the kind counts as stale.
    auto src = mtime(kind.source);
    if (!src) {
        return false;
    }
    // Each nesting level is type-checked before it is indexed, so a missing or malformed index
    // ("thumbnails" not an object, say) yields no entry instead of throwing.
    const json* entry = nullptr;
    if (index.is_object() && index.contains("thumbnails") && index["thumbnails"].is_object() &&
        index["thumbnails"].contains(kind.member)) {
        entry = &index["thumbnails"][kind.member];
    }
    if (entry == nullptr || !entry->is_object() || !entry->contains("source_signature") ||
        !(*entry)["source_signature"].is_string() ||
        (*entry)["source_signature"].get<std::string>() != signature(kind.source)) {
        return false;
    }
    // Example: source at time 100 and outputs at 120 and 90 gives stale, since the second is
    // older. Outputs at 120 with a marker at 130 are stale, with a marker at 110 fresh; a marker
    // equal to an output's time also counts as stale.
    for (const fs::path& out : kind.outputs) {
        auto t = mtime(out);
        if (!t || *t < *src || (pending && *pending >= *t)) {
            return false;
        }
    }
    return true;
}

}  // namespace

fs::path library_root() {
    // The variable wins even when it names a path that does not exist; nothing checks it.
    if (const char* env = std::getenv("KESTREL_LIB")) {
        return fs::path(env);
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(k_dev_library, ec))) {
        return fs::path(k_dev_library);
    }
    // /proc/self/exe is the running binary; readlink adds no terminator, so the string is built
    // from the returned length n.
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        fs::path exe(std::string(buf, static_cast<size_t>(n)));
        if (exe.has_parent_path() && exe.parent_path() != exe) {
            return exe.parent_path() / "library";
        }
    }
    // Last resort, relative to the working directory, when the executable's path can't be read.
    return fs::path(".") / "library";
}

bool valid_mpn(const std::string& mpn) {
    return !mpn.empty() && mpn != "." && mpn != ".." && mpn.find('/') == std::string::npos &&
           mpn.find('\0') == std::string::npos;
}

ChipOutcome render_chip(const fs::path& dir, const std::string& mpn, bool force, const LineSink& print) {
    ChipOutcome outcome;
    const fs::path thumbs_path = dir / (mpn + "-thumbs.json");
    const fs::path errors_path = dir / ".thumb-errors.json";
    // Read once, before anything is drawn, and shared by every kind's freshness check.
    const auto pending = mtime(dir / ".thumb-pending");

    Kind sym{"sym", "symbol", dir / (mpn + ".kicad_sym"), mpn + ".kicad_sym", {dir / (mpn + "-symbol.svg")}};
    Kind fp{"fp", "footprint", dir / (mpn + ".kicad_mod"), mpn + ".kicad_mod", {dir / (mpn + "-footprint.svg")}};
    // The source prefers .step and falls back to .stp only when .step is missing and .stp exists;
    // the missing name stays .step, so a chip with neither is reported as having no <MPN>.step.
    Kind threeD{"3d", "threeD", dir / (mpn + ".step"), mpn + ".step", {}};
    if (!mtime(threeD.source) && mtime(dir / (mpn + ".stp"))) {
        threeD.source = dir / (mpn + ".stp");
    }
    for (const std::string& name : render3d::view_set_names(mpn)) {
        threeD.outputs.push_back(dir / name);
    }
    // Used only for the freshness checks; the write further down merges into the document
    // update_json reads then, not into this copy.
    const util::JsonRead index = util::read_json(thumbs_path);

    json reasons = json::object();        // kind → reason, for kinds that failed
    std::vector<std::string> cleared;     // kinds whose old reason goes
    json index_updates = json::object();  // member of "thumbnails" → its new value

    auto finish_ok = [&](const Kind& k) { cleared.push_back(k.tag); };
    // Carriage returns and newlines become spaces and the result is trimmed, so a reason fits one
    // output line and one JSON string. A failed kind is never added to cleared, so its new reason
    // replaces the old one.
    auto finish_error = [&](const Kind& k, const std::string& reason) {
        std::string line = util::trim(util::replace_all(util::replace_all(reason, "\r", " "), "\n", " "));
        reasons[k.tag] = line;
        print("ERROR: " + k.tag + " " + line);
        ++outcome.failed;
    };

    for (Kind* k : {&sym, &fp, &threeD}) {
        // A missing source is a skip and also clears any earlier error recorded for this kind.
        if (!mtime(k->source)) {
            print("SKIP: " + k->tag + " no " + k->missing);
            finish_ok(*k);
            ++outcome.skipped;
            continue;
        }
        // force bypasses only the freshness check, not the missing-source check above.
        if (!force && fresh(*k, index.value, pending)) {
            print("SKIP: " + k->tag + " up to date → " + k->outputs.front().string());
            finish_ok(*k);
            ++outcome.skipped;
            continue;
        }
        // Taken before rendering, so a source that changes during drawing no longer matches the
        // recorded signature and is drawn again next run.
        const std::string drawn_from = signature(k->source);
        if (k == &sym) {
            if (util::Status st = render_symbol(k->source, k->outputs.front()); !st) {
                finish_error(*k, st.error().one_line());
                continue;
            }
            // The whole "symbol" member is replaced rather than merged; source_signature is added
            // after the branch.
            index_updates["symbol"] = json{{"file", k->outputs.front().filename().string()},
                                           {"source", k->source.filename().string()},
                                           {"rendered_at", util::unix_now()}};
        } else if (k == &fp) {
            if (util::Status st = render_footprint(k->source, k->outputs.front()); !st) {
                finish_error(*k, st.error().one_line());
                continue;
            }
            index_updates["footprint"] = json{{"file", k->outputs.front().filename().string()},
                                              {"source", k->source.filename().string()},
                                              {"rendered_at", util::unix_now()}};
        } else {
            util::Result<render3d::Model> model = render3d::load_step(k->source);
            if (!model) {
                finish_error(*k, model.error().one_line());
                continue;
            }
            // The index lists the paths write_view_set reports as written, not the names in
            // threeD.outputs.
            util::Result<std::vector<fs::path>> written = render3d::write_view_set(*model, dir, mpn);
            if (!written) {
                finish_error(*k, written.error().one_line());
                continue;
            }
            const render3d::UpAxis up = render3d::infer_up_axis(*model);
            json files = json::array();
            for (const fs::path& p : *written) {
                files.push_back(p.filename().string());
            }
            index_updates["threeD"] = json{{"source", k->source.filename().string()},
                                           {"inferredSourceUpAxis", render3d::up_axis_name(up)},
                                           {"files", files},
                                           {"sizes",
                                            {{"small", {render3d::k_small_width, render3d::k_small_height}},
                                             {"large", {render3d::k_large_width, render3d::k_large_height}}}},
                                           {"bounds_mm",
                                            {{"min", {model->lo[0], model->lo[1], model->lo[2]}},
                                             {"max", {model->hi[0], model->hi[1], model->hi[2]}}}},
                                           {"solids", model->solids},
                                           {"rendered_at", util::unix_now()}};
        }
        // The member name matches the key each branch just set ("symbol", "footprint", "threeD"),
        // so the signature joins that entry.
        index_updates[k->member]["source_signature"] = drawn_from;
        print("OK: " + k->tag + " → " + k->outputs.front().string());
        finish_ok(*k);
        ++outcome.written;
    }

    // Skipped when nothing was drawn, so a run that only skips leaves the index file untouched.
    // Members of "thumbnails" not drawn this run are kept, a non-object file is replaced by a new
    // object, and mpn, generator and updated_at are overwritten.
    if (!index_updates.empty()) {
        util::Status st =
            util::update_json(thumbs_path, [&](const util::JsonRead& current) -> util::Result<std::optional<json>> {
                json doc = current.is_object() ? current.value : json::object();
                if (!doc.contains("thumbnails") || !doc["thumbnails"].is_object()) {
                    doc["thumbnails"] = json::object();
                }
                for (auto& [key, value] : index_updates.items()) {
                    doc["thumbnails"][key] = value;
                }
                doc["mpn"] = mpn;
                doc["generator"] = "pictor";
                doc["updated_at"] = util::unix_now();
                return std::optional<json>(doc);
            });
        if (!st) {
            print("ERROR: writing " + thumbs_path.filename().string() + ": " + st.error().one_line());
            ++outcome.failed;
        }
    }

    // Runs on every call, even when no kind failed, so errors cleared by this run are removed. The
    // callback returns an empty optional when the document is unchanged and read Ok, or when it is
    // empty and no file existed, so a chip with no errors gets no empty .thumb-errors.json.
    util::Status st =
        util::update_json(errors_path, [&](const util::JsonRead& current) -> util::Result<std::optional<json>> {
            json doc = current.is_object() ? current.value : json::object();
            const json before = doc;
            // Each kind ends in exactly one of finish_ok or finish_error, so no tag is both erased
            // and set in one run.
            for (const std::string& tag : cleared) {
                doc.erase(tag);
            }
            for (auto& [key, value] : reasons.items()) {
                doc[key] = value;
            }
            // A file that read in any state other than Ok is written back even when the document
            // compares equal.
            if (doc == before && current.state == util::ReadState::Ok) {
                return std::optional<json>();
            }
            if (doc.empty() && current.state == util::ReadState::Missing) {
                return std::optional<json>();
            }
            return std::optional<json>(doc);
        });
    if (!st) {
        print("ERROR: writing .thumb-errors.json: " + st.error().one_line());
        ++outcome.failed;
    }
    return outcome;
}

}  // namespace kestrel::pictor
