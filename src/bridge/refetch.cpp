#include "bridge/refetch.hpp"

#include <limits>

#include "bridge/bridge.hpp"
#include "bridge/text.hpp"
#include "common/paths.hpp"
#include "library/chip.hpp"
#include "library/ledger.hpp"
#include "util/json_file.hpp"
#include "util/text.hpp"

namespace kestrel::bridge {

namespace {

struct PatternRow {
    std::string_view format;
    std::string_view pattern;
};
constexpr PatternRow k_patterns[] = {
    {"pdf", "*.pdf"},       {"step", "*.step"}, {"kicad_sym", "*.zip"},
    {"kicad_mod", "*.zip"}, {"eagle", "*.zip"}, {"all", "*.zip"},
};

// Ledger writes of a re-fetch never stop it: the command's own result is what
// the caller acts on.
void record(const std::string& mpn, size_t index, const std::string& outcome, const std::string& note) {
    (void)library::append_chain_entry(mpn, index, outcome, note);
}

// The landed file of a watch reply: files[0].path.
std::optional<std::string> first_file_path(const util::json& reply) {
    if (!reply.is_object()) {
        return std::nullopt;
    }
    auto files = reply.find("files");
    if (files == reply.end() || !files->is_array() || files->empty() || !(*files)[0].is_object()) {
        return std::nullopt;
    }
    auto path = (*files)[0].find("path");
    if (path == (*files)[0].end() || !path->is_string()) {
        return std::nullopt;
    }
    return path->get<std::string>();
}

}  // namespace

std::string download_pattern(std::string_view format) {
    for (const PatternRow& row : k_patterns) {
        if (row.format == format) {
            return std::string(row.pattern);
        }
    }
    return "*";
}

fs::path landing_folder(const fs::path& library_root) {
    return common::incoming_dir_for(library_root);
}

util::Status refetch(const RefetchRequest& request, const RefetchIo& io) {
    const std::string& mpn = request.mpn;
    // The chip folder must already exist.
    const fs::path dir = io.library_root / mpn;
    std::error_code ec;
    if (!library::is_safe_mpn(mpn) || !fs::is_directory(dir, ec)) {
        return util::Error("no chip directory at " + dir.string());
    }

    // The source and its page for this MPN.
    util::Result<ResolvedSource> resolved = io.resolve(request.source, mpn);
    if (!resolved) {
        return std::move(resolved).error();
    }
    const size_t index = resolved->ladder_index;
    const std::string& slug = resolved->slug;
    const std::string& url = resolved->url;
    io.out("OK: refetch " + mpn + " format=" + request.format + " source=" + slug);
    io.out("URL: " + url);

    // Only the address was wanted.
    if (request.url_only) {
        record(mpn, index, "refetch_url_resolved", "format=" + request.format + ", url=" + url);
        return {};
    }

    // Open the page in the scrape window.
    io.heartbeat(mpn, "refetch " + mpn + " from " + slug + ": opening skiff");
    util::ordered_json open = util::ordered_json::object();
    open["sessionId"] = k_session_scrape;
    open["profile"] = k_profile;
    open["url"] = url;
    util::Result<util::ProcessResult> opened = bridge_run("browser_open_window", open);
    if (!opened) {
        return std::move(opened).error();
    }
    if (!opened->success()) {
        record(mpn, index, "refetch_failed", "could not open skiff window for " + mpn);
        return util::Error("could not open skiff window: " + trim_line_end(lossy_utf8(opened->err)));
    }

    // Wait for the download to land on the desktop.
    io.out("watching ~/Downloads for " + std::to_string(request.timeout_seconds) +
           "s \u2014 click the source's download button to land the file");
    const std::uint64_t max_seconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
    util::ordered_json watch = util::ordered_json::object();
    watch["path"] = "Downloads";
    watch["glob"] = download_pattern(request.format);
    watch["timeoutMs"] = std::min(request.timeout_seconds, max_seconds) * 1000;
    util::Result<util::ProcessResult> watched = bridge_run("desktop_watch_files", watch);
    if (!watched) {
        return std::move(watched).error();
    }
    if (!watched->success()) {
        record(mpn, index, "refetch_timeout",
               "desktop_watch_files exit non-zero (likely user did not click within " +
                   std::to_string(request.timeout_seconds) + "s)");
        return util::Error("desktop_watch_files timed out for " + mpn);
    }
    util::json reply = util::parse_json(watched->out);
    if (reply.is_discarded()) {
        return util::Error("not valid JSON").context("parsing velm-desktop desktop_watch_files stdout");
    }
    std::optional<std::string> landed = first_file_path(reply);
    if (!landed) {
        return util::Error("desktop_watch_files returned no file path");
    }
    io.out("OK: refetch landed " + *landed);

    // Pull it into the chip folder and import it.
    util::Result<std::string> local = bridge_pull_file(*landed, dir.string());
    if (!local) {
        return std::move(local).error();
    }
    util::Result<size_t> imported = io.import_file(*local, mpn);
    if (!imported) {
        return std::move(imported).error();
    }
    const std::string n = std::to_string(*imported);
    io.out("imported into " + dir.string() + " (+" + n + " files)");
    record(mpn, index, "OK", "refetched " + request.format + " via refetch_cmd, imported " + n + " files");
    return {};
}

util::Result<std::string> pull_to_landing(const std::string& remote_path, const fs::path& library_root,
                                          const std::function<void(std::string_view)>& out) {
    const fs::path staging = landing_folder(library_root);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) {
        return util::Error(ec.message()).context("creating " + staging.string());
    }
    const std::string staging_text = staging.string();
    if (!util::valid_utf8(staging_text)) {
        return util::Error("landing folder is not UTF-8 text: " + lossy_utf8(staging_text));
    }
    out("pulling " + remote_path + " \u2192 " + staging_text);
    util::Result<std::string> local = bridge_pull_file(remote_path, staging_text);
    if (!local) {
        return local;
    }
    out("pulled to " + *local);
    return local;
}

}  // namespace kestrel::bridge
