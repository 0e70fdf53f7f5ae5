// The dashboard surface: the preference file, the reachability probe and
// dashboard_ensure.

#include "dashboard/surface.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/text.hpp"
#include "common/addresses.hpp"
#include "common/output.hpp"
#include "common/paths.hpp"
#include "heartbeat/heartbeat.hpp"
#include "util/json_file.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace kestrel::dashboard {

namespace {

// The browser session of the dashboard's skiff window.
constexpr const char* k_dashboard_session = bridge::k_session_dashboard;
constexpr int k_start_polls = 20;
constexpr std::chrono::milliseconds k_start_poll_interval{150};

// The running program, so the background server is the same build; `kestrel`
// from the search path when the path cannot be found.
std::string own_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        return "kestrel";
    }
    return exe.string();
}

// `velm-cli workspace tab-open --url <url> --title kestrel`.
util::Result<util::ProcessResult> open_webview_tab(const std::string& url) {
    return util::run({"velm-cli", "workspace", "tab-open", "--url", url, "--title", "kestrel"});
}

void focus_dashboard_window() {
    util::ordered_json request = util::ordered_json::object();
    request["sessionId"] = k_dashboard_session;
    (void)bridge::bridge_run("browser_focus_window", request);
}

// Step 2 of dashboard_ensure: a detached `serve` and up to three seconds for it
// to answer.
util::Status start_server() {
    common::warn("dashboard server not running; starting it...");
    // The log is shared by every user's background server, so a missing one is
    // created writable for all (less the umask) before the server appends to it.
    int log_fd = ::open(k_dashboard_log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (log_fd >= 0) {
        ::close(log_fd);
    }
    util::Result<int> pid = util::spawn_detached(
        {own_executable(), "serve", "--port", std::to_string(common::k_dashboard_port)}, std::string(k_dashboard_log));
    if (!pid) {
        return util::Error("spawn serve: " + pid.error().one_line());
    }
    for (int i = 0; i < k_start_polls; ++i) {
        std::this_thread::sleep_for(k_start_poll_interval);
        if (dashboard_reachable()) {
            break;
        }
    }
    if (!dashboard_reachable()) {
        return util::Error(std::string("dashboard server failed to start within 3s \u2014 see ") + k_dashboard_log);
    }
    common::ok("dashboard server up on " + common::dashboard_local_url());
    return {};
}

// Steps 4 and 5 of dashboard_ensure: focus the open skiff window or open one.
util::Status show_in_skiff(bool force) {
    if (!force && bridge::bridge_session_alive(k_dashboard_session) == bridge::SessionState::Open) {
        common::ok(std::string("dashboard skiff window '") + k_dashboard_session + "' already open");
        focus_dashboard_window();
        return {};
    }
    const std::string url = common::viewer_url(common::k_dashboard_port);
    util::ordered_json request = util::ordered_json::object();
    request["profile"] = bridge::k_profile;
    request["sessionId"] = k_dashboard_session;
    request["url"] = url;
    util::Result<util::ProcessResult> opened = bridge::bridge_run("browser_open_window", request);
    if (!opened) {
        return util::Error("could not run velm-desktop: " + opened.error().one_line());
    }
    if (!opened->success()) {
        return util::Error("browser_open_window failed: " + bridge::trim_line_end(bridge::lossy_utf8(opened->err)));
    }
    common::ok("opened dashboard in skiff at " + url);
    focus_dashboard_window();
    return {};
}

}  // namespace

std::optional<fs::path> dashboard_config_path() {
    std::optional<fs::path> dir = common::config_dir();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / "dashboard.json";
}

Surface surface_from_stored(std::string_view value) {
    const std::string lower = util::to_lower(value);
    return (lower == "webview" || lower == "halyard") ? Surface::Webview : Surface::Skiff;
}

std::optional<Surface> parse_surface_choice(std::string_view value) {
    const std::string lower = util::to_lower(value);
    if (lower == "skiff") {
        return Surface::Skiff;
    }
    if (lower == "webview" || lower == "halyard") {
        return Surface::Webview;
    }
    return std::nullopt;
}

std::string_view surface_title(Surface surface) {
    return surface == Surface::Webview ? "Webview" : "Skiff";
}

DashboardConfig read_dashboard_config() {
    DashboardConfig config;
    std::optional<fs::path> path = dashboard_config_path();
    if (!path) {
        return config;
    }
    util::JsonRead doc = util::read_json(*path);
    if (!doc.is_object()) {
        return config;
    }
    auto it = doc.value.find("surface");
    if (it != doc.value.end() && it->is_string()) {
        config.surface = surface_from_stored(it->get<std::string>());
    }
    return config;
}

util::Result<fs::path> write_dashboard_config(const DashboardConfig& config) {
    std::optional<fs::path> path = dashboard_config_path();
    if (!path) {
        return util::Error("HOME not set");
    }
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) {
        return util::Error("creating " + path->parent_path().string(), {ec.message()});
    }
    util::json doc = util::json::object();
    doc["surface"] = config.surface == Surface::Webview ? "webview" : "skiff";
    util::Status written = util::write_json(*path, doc);
    if (!written) {
        return std::move(written).error();
    }
    return *path;
}

bool dashboard_reachable() {
    util::Result<util::ProcessResult> probe =
        util::run({"curl", "-fs", "-m", "2", "-o", "/dev/null", common::dashboard_local_url("/api/library")});
    return probe.ok() && probe->success();
}

util::Status dashboard_ensure(bool force) {
    // 1 and 2. A server on the dashboard port, started when nobody answers.
    if (dashboard_reachable()) {
        common::ok("dashboard server already running on :" + std::to_string(common::k_dashboard_port));
    } else {
        util::Status started = start_server();
        if (!started) {
            return started;
        }
    }

    // 3. The webview tab when preferred; a failed tab falls back to skiff.
    if (read_dashboard_config().surface == Surface::Webview) {
        util::Result<util::ProcessResult> tab = open_webview_tab(common::dashboard_local_url());
        if (tab.ok() && tab->success()) {
            common::ok("opened dashboard in Halyard webview tab");
            return {};
        }
        common::warn("velm-cli workspace tab-open failed \u2014 falling back to skiff");
    }

    // 4 and 5. The skiff window.
    return show_in_skiff(force);
}

}  // namespace kestrel::dashboard
