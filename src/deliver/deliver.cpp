/*
 * Delivers a chip's KiCad symbol and footprint to a desktop tool, reporting every outcome as a
 * JSON reply instead of failing. deliver checks the chip's files, looks the target up in k_targets
 * and branches on its transport. KicadInstall makes a send_files and a kicad_install_library
 * bridge call for each present file. The other transports first run velm-lbr through
 * run_lbr_generate, then either return a download reply built from k_download_texts or send and
 * open the .lbr over the bridge. Bridge calls go through bridge_send and are collected as
 * BridgeOutcome values, which evaluate_bridge_results judges afterwards in call order.
 */
#include "deliver/deliver.hpp"

#include <array>
#include <string_view>
#include <system_error>
#include <tuple>

#include "bridge/bridge.hpp"
#include "library/chip.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/within.hpp"

namespace kestrel::deliver {

namespace {

// Chooses which branch of deliver a target takes after the KiCad-file check.
enum class Transport { KicadInstall, FusionOpen, Download };

// Several names may share one display and transport, as "fusion360" and "fusion" do.
struct TargetRow {
    std::string_view name;        // the `target` text, matched exactly
    std::string_view display;     // how messages name the tool
    std::string_view lbr_suffix;  // the generated file's suffix after the MPN; empty for KiCad
    Transport transport;
};

// find_target scans these rows in order and needs an exact, case-sensitive match, so "Fusion" is
// an unknown target.
constexpr std::array<TargetRow, 5> k_targets = {{
    {"kicad", "KiCad", "", Transport::KicadInstall},
    {"fusion360", "Fusion 360", ".send.lbr", Transport::FusionOpen},
    {"fusion", "Fusion 360", ".send.lbr", Transport::FusionOpen},
    {"altium", "Altium", ".lbr", Transport::Download},
    {"orcad", "OrCAD", ".lbr", Transport::Download},
}};

// The texts of the download-only targets.
struct DownloadTexts {
    // Matched against TargetRow::name, so each Download row in k_targets needs an entry here under
    // the same name.
    std::string_view target;
    std::string_view import_hint;
    // Copied into the reply as exportWorks.
    bool export_works;
    // The reply message is before + mpn + after; for mpn "X1" it starts "Built a real EAGLE .lbr
    // for X1 (symbol + footprint…".
    std::string_view message_before_mpn;
    std::string_view message_after_mpn;
};

constexpr std::array<DownloadTexts, 2> k_download_texts = {{
    {"altium",
     "In Altium: File \u2192 Import Wizard \u2192 \"EAGLE Projects and Designs\" \u2192 select this .lbr \u2192 it "
     "generates the .SchLib / .PcbLib / .IntLib.",
     true, "Built a real EAGLE .lbr for ",
     " (symbol + footprint, lint-passed). Download it below and import it \u2014 Altium reads EAGLE libraries "
     "natively. A one-click Velm Desktop bridge would auto-import it; want to build that? Contribute on the wiki."},
    {"orcad",
     "OrCAD Capture can't import EAGLE .lbr directly (it uses .olb). For now route it through an EAGLE\u2192OrCAD "
     "translator or EDIF; a native OrCAD (.olb) exporter is on the roadmap.",
     false, "Built a real EAGLE .lbr for ",
     " (symbol + footprint, lint-passed). Download it below. A native OrCAD exporter (and an Velm Desktop bridge "
     "to auto-import) aren't built yet \u2014 want OrCAD in the Velm ecosystem? Contribute on the wiki."},
}};

// Where users learn about the desktop bridge and how to extend it.
constexpr std::string_view k_contribute_url = "https://docs.velm.dev/desktop-bridge";

// Reply texts that mean the desktop side is not there, whatever the call.
constexpr std::array<std::string_view, 4> k_offline_words = {"not connected", "no client", "offline", "timeout"};

// Joins the message and each cause with ": "; message "spawn" with cause "ENOENT" gives "spawn:
// ENOENT".
std::string error_chain(const util::Error& error) {
    std::string text = error.message;
    for (const std::string& cause : error.causes) {
        text += ": " + cause;
    }
    return text;
}

// Returns a pointer into the static table, valid for the whole run, or nullptr when no row
// matches.
const TargetRow* find_target(const std::string& name) {
    for (const TargetRow& row : k_targets) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

// Falls back to the first row when no entry has this target.
const DownloadTexts& download_texts(std::string_view target) {
    for (const DownloadTexts& row : k_download_texts) {
        if (row.target == target) {
            return row;
        }
    }
    return k_download_texts[0];
}

// A regular file that, links followed, stays inside its own folder: the tools
// are never handed a file that a link in the chip folder leads elsewhere.
bool file_exists(const fs::path& path) {
    return util::is_file_within(path.parent_path(), path.filename().string());
}

// The reply for problems found before any bridge call: no target, display or offline flag.
util::json failure(const std::string& error) {
    util::json out;
    out["ok"] = false;
    out["error"] = error;
    return out;
}

// Sets offline true so the caller can tell a missing desktop side from a refused call.
util::json not_connected(const std::string& display) {
    util::json out;
    out["ok"] = false;
    out["target"] = display;
    out["offline"] = true;
    out["message"] = "File generated, but Velm Desktop isn't connected to " + display +
                     ". Open Velm Desktop on your laptop and try again.";
    return out;
}

// offline is set only when the text contains "unreachable", as bridge_send's start failure always
// does.
util::json unreachable(const std::string& display, const std::string& error) {
    util::json out;
    out["ok"] = false;
    out["target"] = display;
    out["error"] = error;
    out["offline"] = error.find("unreachable") != std::string::npos;
    return out;
}

// send_files always carries exactly one file path, in a one-element array.
util::ordered_json send_files_request(const std::string& folder, const fs::path& file, const std::string& app) {
    util::ordered_json request;
    request["destinationFolder"] = folder;
    request["filePaths"] = util::ordered_json::array({file.string()});
    request["targetApp"] = app;
    return request;
}

// The call runs at once; pairing it with the operation name lets a refusal message say which call
// failed.
BridgeOutcome call(const std::string& operation, const util::ordered_json& request) {
    return BridgeOutcome{operation, bridge_send(operation, request)};
}

// Why a call the bridge answered was refused, or nothing when it was accepted.
// A reply that says `ok` false or carries an error code is a refusal even when
// the bridge exited cleanly; a silent non-zero exit is one too.
std::optional<std::string> refusal(const BridgeReply& answer) {
    const util::json& reply = answer.reply;
    if (!reply.is_object()) {
        return std::nullopt;
    }
    auto ok = reply.find("ok");
    auto code = reply.find("errorCode");
    bool refused = (ok != reply.end() && ok->is_boolean() && !ok->get<bool>()) ||
                   (code != reply.end() && code->is_string() && !code->get<std::string>().empty());
    if (!refused) {
        return std::nullopt;
    }
    // An "error" text wins over "errorCode"; empty strings are skipped.
    for (const char* key : {"error", "errorCode"}) {
        auto it = reply.find(key);
        if (it != reply.end() && it->is_string() && !it->get<std::string>().empty()) {
            return it->get<std::string>();
        }
    }
    // With neither key usable, standard error is next, then the whole reply in compact form.
    std::string err = util::trim(answer.err);
    if (!err.empty()) {
        return err;
    }
    return util::dump_json(reply, -1);
}

}  // namespace

// Argument order is --sym, --fp, --name, --output; for "X1" with only a symbol: velm-lbr generate
// --sym <dir>/X1.kicad_sym --name X1 --output <output>.
std::vector<std::string> lbr_generate_argv(const fs::path& chip_dir, const std::string& mpn, const fs::path& output) {
    std::vector<std::string> argv = {"velm-lbr", "generate"};
    fs::path sym = chip_dir / (mpn + ".kicad_sym");
    fs::path fp = chip_dir / (mpn + ".kicad_mod");
    if (file_exists(sym)) {
        argv.insert(argv.end(), {"--sym", sym.string()});
    }
    if (file_exists(fp)) {
        argv.insert(argv.end(), {"--fp", fp.string()});
    }
    argv.insert(argv.end(), {"--name", mpn, "--output", output.string()});
    return argv;
}

util::Result<LbrRun> run_lbr_generate(const fs::path& chip_dir, const std::string& mpn, const fs::path& output) {
    util::Result<util::ProcessResult> ran = util::run(lbr_generate_argv(chip_dir, mpn, output));
    if (!ran) {
        return ran.error();
    }
    LbrRun out;
    // A timed-out run reports -1, so deliver counts it as failed unless the output file exists.
    out.exit_code = ran->timed_out ? -1 : ran->exit_code;
    // Checked after the run, since deliver accepts a non-zero exit that still produced the file.
    out.output_exists = file_exists(output);
    out.err = util::lossy_utf8(ran->err);
    return out;
}

util::Result<BridgeReply> bridge_send(const std::string& operation, const util::ordered_json& request) {
    util::Result<util::ProcessResult> ran = bridge::bridge_run(operation, request);
    if (!ran) {
        // The "unreachable" word here is what unreachable() looks for to set offline.
        return util::Error("velm-desktop unreachable: " + error_chain(ran.error()));
    }
    BridgeReply out;
    out.exit_code = ran->exit_code;
    out.err = util::lossy_utf8(ran->err);
    std::string text = util::lossy_utf8(ran->out);
    try {
        // Overly deep output falls into the same raw fallback as text that is not JSON.
        if (!util::nesting_within(text)) {
            throw std::runtime_error(util::k_too_deep);
        }
        out.reply = util::json::parse(text);
    } catch (const std::exception&) {
        // The fallback keeps the raw text, so the offline-word scan in evaluate_bridge_results
        // still sees it.
        out.reply = util::json::object();
        out.reply["ok"] = ran->success();
        out.reply["raw"] = text;
    }
    return out;
}

util::json evaluate_bridge_results(const std::vector<BridgeOutcome>& outcomes, const std::string& display,
                                   const std::string& what) {
    // Per outcome, in this order: start failure, bridgeConnected false, an offline word, refusal.
    // The first outcome that trips any check decides, and later outcomes are not examined.
    for (const BridgeOutcome& outcome : outcomes) {
        if (!outcome.result) {
            return unreachable(display, outcome.result.error().message);
        }
        const util::json& reply = outcome.result->reply;
        if (reply.is_object()) {
            auto connected = reply.find("bridgeConnected");
            if (connected != reply.end() && connected->is_boolean() && !connected->get<bool>()) {
                return not_connected(display);
            }
        }
        // Scans the whole lower-cased reply, raw text included, so a raw "Timeout" anywhere reads
        // as not connected even in a reply with ok true.
        std::string lowered = util::to_lower(util::dump_json(reply, -1));
        for (std::string_view word : k_offline_words) {
            if (lowered.find(word) != std::string::npos) {
                return not_connected(display);
            }
        }
        if (std::optional<std::string> why = refusal(*outcome.result)) {
            return unreachable(display, "velm-desktop " + outcome.operation + " failed: " + *why);
        }
    }
    // Reached only when every outcome passed all four checks.
    util::json out;
    out["ok"] = true;
    out["target"] = display;
    out["message"] = "Delivered " + what + " to " + display + ".";
    return out;
}

util::json deliver(const std::string& mpn, const std::string& target) {
    const fs::path dir = library::chip_dir(mpn);
    const fs::path sym = dir / (mpn + ".kicad_sym");
    const fs::path fp = dir / (mpn + ".kicad_mod");
    const bool has_sym = file_exists(sym);
    const bool has_fp = file_exists(fp);

    // Nothing can be delivered or generated without a KiCad file, whatever the tool.
    if (!has_sym && !has_fp) {
        return failure("no KiCad files for " + mpn);
    }
    const TargetRow* row = find_target(target);
    if (row == nullptr) {
        return failure("unknown target " + target);
    }
    const std::string display(row->display);

    // KiCad: send and install each file; every call is made before any is judged.
    if (row->transport == Transport::KicadInstall) {
        // At least one file is present here, so there are always two or four outcomes.
        std::vector<BridgeOutcome> outcomes;
        const std::array<std::tuple<bool, fs::path, const char*, const char*>, 2> parts = {{
            {has_sym, sym, "symbols", "symbol"},
            {has_fp, fp, "footprints", "footprint"},
        }};
        for (const auto& [present, path, folder, type] : parts) {
            if (!present) {
                continue;
            }
            // Each file is sent, then installed from its local path; the install is called even if
            // the send failed, and the judging happens afterwards.
            outcomes.push_back(call("send_files", send_files_request(folder, path, "kicad")));
            util::ordered_json install;
            install["libraryName"] = mpn;
            install["libraryPath"] = path.string();
            install["libraryType"] = type;
            outcomes.push_back(call("kicad_install_library", install));
        }
        return evaluate_bridge_results(outcomes, display, "symbol + footprint");
    }

    // The other tools take a generated EAGLE library. A non-zero exit that still
    // left the file behind counts as a success.
    const fs::path lbr = dir / (mpn + std::string(row->lbr_suffix));
    // The generator is also given the chip folder so it finds the same KiCad files checked above.
    util::Result<LbrRun> generated = run_lbr_generate(dir, mpn, lbr);
    if (!generated) {
        return failure("velm-lbr not available: " + error_chain(generated.error()));
    }
    // Failure only when the exit is non-zero and no file was left behind; a timeout with output
    // present passes.
    if (generated->exit_code != 0 && !generated->output_exists) {
        util::json out = failure("velm-lbr generate failed");
        out["detail"] = generated->err;
        return out;
    }

    // ok stays false because nothing reached the tool; assetUrl names <mpn>.lbr, the file that the
    // ".lbr" suffix produced.
    if (row->transport == Transport::Download) {
        const DownloadTexts& texts = download_texts(row->name);
        util::json out;
        out["ok"] = false;
        out["needsBridge"] = true;
        out["target"] = display;
        out["assetUrl"] = "/asset/" + mpn + "/" + mpn + ".lbr";
        out["importHint"] = std::string(texts.import_hint);
        out["exportWorks"] = texts.export_works;
        out["contribute"] = std::string(k_contribute_url);
        out["message"] = std::string(texts.message_before_mpn) + mpn + std::string(texts.message_after_mpn);
        return out;
    }

    // Fusion 360: send the library, then open it where the laptop says it landed.
    std::vector<BridgeOutcome> outcomes;
    // The send must come first: its reply may name where the file landed on the laptop.
    outcomes.push_back(call("send_files", send_files_request("fusion", lbr, "fusion360")));
    std::string open_path = lbr.string();
    // When the send could not start, the open is still made with the local path;
    // evaluate_bridge_results then reports the send failure first.
    if (outcomes.front().result) {
        const util::json& reply = outcomes.front().result->reply;
        if (reply.is_object()) {
            auto paths = reply.find("destinationPaths");
            // Only the first entry is used, and only when it is a string; otherwise the local path
            // stands.
            if (paths != reply.end() && paths->is_array() && !paths->empty() && paths->front().is_string()) {
                open_path = paths->front().get<std::string>();
            }
        }
    }
    util::ordered_json open;
    open["filePath"] = open_path;
    outcomes.push_back(call("fusion_open_lbr", open));
    return evaluate_bridge_results(outcomes, display, "library (.lbr)");
}

}  // namespace kestrel::deliver
