/*
 * Drives the guided fetch of one chip as a fixed sequence. It files the chip under the project,
 * makes its folder and opens the TI product page through the desktop bridge. It then prints the
 * user's steps, blocks on the bridge's Downloads watch for a ul_*.zip and pulls that file into the
 * landing folder. Output, heartbeats, waiting and the import go through the FetchIo callbacks. Any
 * failure up to and including the import ends the fetch with that error. watched_file_path turns
 * the watch reply, in either of its two shapes, into the remote path the pull uses.
 */
#include "sources/guided_fetch.hpp"

#include "bridge/bridge.hpp"
#include "bridge/refetch.hpp"
#include "library/chip.hpp"
#include "library/ledger.hpp"
#include "sources/ti/product_url.hpp"
#include "store/projects.hpp"

namespace kestrel::sources {

namespace {

// A fixed pause before document.title is read; nothing polls for the page having loaded.
constexpr std::chrono::milliseconds k_page_settle{3000};
// Five minutes, the same limit the user is told in the "up to 5 min" lines, so changing it means
// changing those lines too.
constexpr long long k_watch_timeout_ms = 300000;

// Steps 10 to 13: wait for the bundle on the desktop and pull it across.
util::Result<std::string> wait_and_pull(const FetchIo& io) {
    // The folder is passed exactly as written; %USERPROFILE% is not expanded here.
    util::Result<util::json> reply =
        bridge::bridge_watch_files("%USERPROFILE%\\Downloads", "ul_*.zip", k_watch_timeout_ms);
    if (!reply) {
        return std::move(reply).error();
    }
    // A reply that arrived can still mean a timeout; watched_file_path decides that from the
    // reply's contents.
    util::Result<std::string> remote = watched_file_path(*reply);
    if (!remote) {
        return remote;
    }
    io.out("desktop has " + *remote);
    const fs::path landing = bridge::landing_folder(io.library_root);
    std::error_code ec;
    // The landing folder may not exist yet; create_directories reports no error when it already
    // does.
    fs::create_directories(landing, ec);
    if (ec) {
        return util::Error(ec.message()).context("creating " + landing.string());
    }
    util::Result<std::string> local = bridge::bridge_pull_file(*remote, landing.string());
    if (!local) {
        return local;
    }
    io.out("pulled to " + *local);
    return local;
}

}  // namespace

util::Result<std::string> watched_file_path(const util::json& reply) {
    auto string_at = [](const util::json& object, const char* key) -> std::optional<std::string> {
        if (!object.is_object()) {
            return std::nullopt;
        }
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) {
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    auto listed_path = [&]() -> std::optional<std::string> {
        auto files = reply.find("files");
        if (files == reply.end() || !files->is_array() || files->empty()) {
            return std::nullopt;
        }
        return string_at((*files)[0], "path");
    };
    // A reply that is not an object counts as a timeout with an empty hint, giving
    // "desktop_watch_files timed out: ".
    if (!reply.is_object()) {
        return util::Error("desktop_watch_files timed out: ");
    }
    auto ok = reply.find("ok");
    // Only a JSON true counts; the string "true" or the number 1 is treated as not ok.
    const bool ok_true = ok != reply.end() && ok->is_boolean() && ok->get<bool>();
    if (!ok_true) {
        // Only an absent ok lets files[0].path through; an explicit false is always a timeout,
        // even when files are listed.
        if (ok == reply.end()) {
            if (std::optional<std::string> path = listed_path()) {
                return *path;
            }
        }
        // A missing or non-text _hint leaves nothing after the colon.
        return util::Error("desktop_watch_files timed out: " + string_at(reply, "_hint").value_or(""));
    }
    auto file = reply.find("file");
    if (file != reply.end()) {
        if (std::optional<std::string> path = string_at(*file, "path")) {
            return *path;
        }
    }
    // With ok true but no usable file.path, the first listed file still counts as the landed one.
    if (std::optional<std::string> path = listed_path()) {
        return *path;
    }
    // The whole reply is dumped into the message.
    return util::Error("desktop_watch_files returned no file.path: " + util::dump_json(reply, -1));
}

util::Status guided_fetch(const std::string& mpn, const std::optional<std::string>& project, const FetchIo& io) {
    // 1. File the chip under the project and make it the active one.
    if (project) {
        (void)store::add_mpn(*project, mpn);
        (void)store::set_active(*project);
        // The results of the add and activate calls are discarded, so this line prints even when
        // either of them failed.
        io.out("project: " + *project + " (added " + mpn + ")");
    }

    // 2-4. The chip folder, the dashboard, the first heartbeat.
    util::Result<fs::path> dir = library::ensure_chip_dir(mpn);
    if (!dir) {
        // This is the first hard failure; at this point the dashboard and heartbeat have not been
        // touched yet.
        return std::move(dir).error();
    }
    // A dashboard failure is only warned about, and the fetch goes on.
    if (util::Status shown = io.dashboard_ensure(); !shown) {
        io.out("WARN: dashboard_ensure failed: " + shown.error().one_line());
    }
    io.heartbeat(mpn, "starting fetch");

    // 5-8. The TI product page in the main window, and its title once it settled.
    const std::string url = ti::ti_product_url(mpn);
    io.out("opening " + url);
    if (util::Result<util::json> opened = bridge::bridge_open_window(bridge::k_session_main, bridge::k_profile, url);
        !opened) {
        return std::move(opened).error();
    }
    // Uses the injected sleep, so the caller decides how the three seconds pass.
    io.sleep(k_page_settle);
    util::Result<util::json> title = bridge::bridge_eval(bridge::k_session_main, "document.title");
    if (!title) {
        return std::move(title).error();
    }
    // A title that is not a string prints as (unknown) instead of failing the fetch.
    io.out("page title: " + (title->is_string() ? title->get<std::string>() : std::string("(unknown)")));

    // 9. What the user does on the two pages.
    io.out("");
    io.out("step 1: on the TI page, click \"CAD/CAE Symbols & Footprints\" \u2192 opens UL with the part loaded");
    io.out("step 2: in UL \u2014 pick variant, check STEP + KiCAD v6+, set units to mm, click Submit");
    io.out("step 3: kestrel will auto-pull the download (up to 5 min wait)");
    io.out("");
    io.out("watching desktop ~/Downloads for ul_*.zip (up to 5 min)...");

    // 10-13. The bundle lands and comes across, or the user is told how to finish by hand.
    util::Result<std::string> local = wait_and_pull(io);
    if (!local) {
        // Both lines go to standard error before the error is returned, giving the user the manual
        // import route.
        io.err("auto-pull failed: " + local.error().one_line());
        io.err("fallback: drag the zip to kestrel/incoming/ and run `kestrel import`");
        return std::move(local).error();
    }

    // 14-15. Import, crediting the source the ledger last names.
    const std::string source = library::last_chain_source(mpn).value_or("unknown");
    util::Result<ImportedFiles> imported = io.import_file(*local, mpn, source);
    if (!imported) {
        return std::move(imported).error();
    }
    io.out("imported into " + imported->chip_dir.string());
    for (const std::string& stored : imported->stored) {
        io.out("  + " + stored);
    }
    for (const std::string& warning : imported->warnings) {
        io.out("WARN: " + warning);
    }

    // 16-19. Heartbeat, validation, thumbnails and hints; none of them fails the fetch.
    io.heartbeat(mpn, "imported");
    // The hooks and hints return nothing, so no step after the import can fail the fetch; success
    // is the empty Status.
    io.validation_hook(imported->chip_dir, mpn);
    io.thumbnail_hook(mpn);
    io.hints("fetched", mpn);
    return {};
}

}  // namespace kestrel::sources
