// The dashboard commands: `serve` (the server in the foreground), `app` (the
// server on a thread plus a webview tab) and `dashboard ensure|set-surface|surface`.

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "cli/commands.hpp"
#include "common/output.hpp"
#include "dashboard/routes.hpp"
#include "dashboard/surface.hpp"
#include "serve/server.hpp"
#include "util/process.hpp"

namespace kestrel::cli {

Status cmd_serve(const ServeArgs& args) {
    return serve::run_server(args.port, dashboard::route_request);
}

Status cmd_dashboard_ensure(const DashboardEnsureArgs& args) {
    return dashboard::dashboard_ensure(args.force);
}

Status cmd_dashboard_set_surface(const DashboardSetSurfaceArgs& args) {
    std::optional<dashboard::Surface> surface = dashboard::parse_surface_choice(args.surface);
    if (!surface) {
        return util::Error("surface must be 'skiff' or 'webview'");
    }
    util::Result<fs::path> path = dashboard::write_dashboard_config(dashboard::DashboardConfig{*surface});
    if (!path) {
        return std::move(path).error();
    }
    ok("dashboard surface set to " + std::string(dashboard::surface_title(*surface)) + " (" + path->string() + ")");
    hint("verify with `kestrel dashboard ensure`");
    return {};
}

Status cmd_dashboard_surface(const DashboardSurfaceArgs& /*args*/) {
    line("dashboard surface: " + std::string(dashboard::surface_title(dashboard::read_dashboard_config().surface)));
    hint("change with `kestrel dashboard set-surface skiff|webview`");
    return {};
}

Status cmd_app(const AppArgs& args) {
    // The server runs on a thread of this process; when the port is taken its
    // bind fails quietly and whoever holds the port serves the tab instead.
    std::thread server([port = args.port] { (void)serve::run_server(port, dashboard::route_request); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string url = common::local_url(args.port, "");
    line("opening " + url + " in Halyard webview");
    util::Result<util::ProcessResult> tab =
        util::run({"velm-cli", "workspace", "tab-open", "--url", url, "--title", "kestrel"});
    if (!tab || !tab->success()) {
        // The process ends with the error; the server thread ends with it.
        server.detach();
        if (!tab) {
            return std::move(tab).error().context("running velm-cli workspace tab-open");
        }
        return util::Error("velm-cli workspace tab-open returned non-zero exit");
    }
    server.join();
    return {};
}

}  // namespace kestrel::cli
