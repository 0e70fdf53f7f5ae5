// The `fetch` command: the guided fetch with the real desktop, dashboard and tools.

#include <thread>

#include "cli/commands.hpp"
#include "dashboard/surface.hpp"
#include "heartbeat/heartbeat.hpp"
#include "hints/hints.hpp"
#include "import/import.hpp"
#include "sources/guided_fetch.hpp"
#include "thumbnails/thumbnails.hpp"
#include "validate/validate.hpp"

namespace kestrel::cli {

// Fills FetchIo with this process's printers, a real sleep, heartbeats, the import function and
// the hooks, then leaves all ordering of steps to guided_fetch.
Status cmd_fetch(const FetchArgs& args) {
    sources::FetchIo io;
    io.library_root = library_root();
    io.out = [](std::string_view text) { line(text); };
    io.err = [](std::string_view text) { common::err_line(text); };
    // Heartbeat failures are thrown away, so they never stop a fetch.
    io.heartbeat = [](const std::string& mpn, const std::string& stage) {
        (void)heartbeat::post_heartbeat(mpn, stage);
    };
    io.dashboard_ensure = [] { return dashboard::dashboard_ensure(false); };
    io.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    io.hints = [](const std::string& event, const std::string& mpn) { hints::print_next_hints(event, mpn); };
    io.import_file = [](const std::string& local, const std::string& mpn,
                        const std::string& source) -> util::Result<sources::ImportedFiles> {
        // The one source string serves as both discovery source and content origin, and the URL is
        // left empty.
        util::Result<import::ImportResult> imported =
            import::import_path(local, mpn, import::Provenance{source, source, ""});
        if (!imported) {
            return std::move(imported).error();
        }
        // Passes back only the chip folder, the stored files and the warnings, in the form
        // guided_fetch expects.
        return sources::ImportedFiles{imported->chip_dir, imported->stored, imported->warnings};
    };
    io.validation_hook = [](const fs::path& chip_dir, const std::string& mpn) {
        // Uses the Pull hook kind, whereas the import follow-ups use Import.
        validate::validation_hook(validate::HookKind::Pull, chip_dir, mpn, validate::default_io());
    };
    // Captures copies of out and heartbeat, so the hook does not depend on io staying alive.
    io.thumbnail_hook = [out = io.out, heartbeat = io.heartbeat](const std::string& mpn) {
        thumbnails::thumbnail_hook(library_root(), mpn, thumbnails::default_io(), out, heartbeat);
    };
    return sources::guided_fetch(args.mpn, args.project, io);
}

}  // namespace kestrel::cli
