// The `fetch` command: the guided fetch with the real desktop, dashboard and tools.

#include <thread>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/paths.hpp"
#include "dashboard/surface.hpp"
#include "heartbeat/heartbeat.hpp"
#include "hints/hints.hpp"
#include "sources/guided_fetch.hpp"

namespace kestrel::cli {

// guided_fetch reaches output, heartbeats, the dashboard and waiting only through these callbacks,
// so here each one is bound to the process's real console, heartbeat post, dashboard and sleep.
Status cmd_fetch(const FetchArgs& args) {
    sources::FetchIo io;
    io.library_root = library_root();
    io.out = [](std::string_view text) { line(text); };
    io.err = [](std::string_view text) { err_line(text); };
    // The heartbeat's result is discarded, so a failed post never interrupts the fetch.
    io.heartbeat = [](const std::string& mpn, const std::string& stage) {
        (void)heartbeat::post_heartbeat(mpn, stage);
    };
    // guided_fetch only prints a warning when this returns an error.
    io.dashboard_ensure = [] { return dashboard::dashboard_ensure(false); };
    // Blocks the calling thread; guided_fetch uses it for the three-second pause after opening the
    // page.
    io.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    io.hints = [](const std::string& event, const std::string& mpn) { hints::print_next_hints(event, mpn); };
    io.validate = validate::default_io();
    io.thumbnails = thumbnails::default_io();
    return sources::guided_fetch(args.mpn, args.project, io);
}

}  // namespace kestrel::cli
