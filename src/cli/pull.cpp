// The `refetch` and `pull` commands.

#include "bridge/refetch.hpp"
#include "cli/commands.hpp"
#include "cli/follow_ups.hpp"
#include "heartbeat/heartbeat.hpp"
#include "import/import.hpp"
#include "sources/refetch_page.hpp"

namespace kestrel::cli {

Status cmd_refetch(const RefetchArgs& args) {
    // The refetch logic reaches the outside only through these callbacks: printing, a heartbeat
    // whose failure is dropped, page resolution and import.
    bridge::RefetchIo io;
    io.library_root = library_root();
    io.out = [](std::string_view text) { line(text); };
    io.heartbeat = [](const std::string& mpn, const std::string& stage) {
        (void)heartbeat::post_heartbeat(mpn, stage);
    };
    io.resolve = sources::refetch_page;
    // Imports through the same `import_path` as `pull`, with no provenance. It reports only how
    // many files were stored and passes any import error straight up.
    io.import_file = [](const std::string& local, const std::string& mpn) -> util::Result<size_t> {
        util::Result<import::ImportResult> imported = import::import_path(local, mpn, std::nullopt);
        if (!imported) {
            return std::move(imported).error();
        }
        return imported->stored.size();
    };
    // The request fields are given by position, so their order must match the declaration of the
    // refetch request.
    return bridge::refetch({args.mpn, args.format, args.source, args.url_only, args.timeout}, io);
}

Status cmd_pull(const PullArgs& args) {
    // Across from the desktop, then through the one import pipeline.
    util::Result<std::string> local =
        bridge::pull_to_landing(args.remote_path, library_root(), [](std::string_view text) { line(text); });
    if (!local) {
        return std::move(local).error();
    }
    // Returns no provenance when the flags give none. The import then runs exactly as `refetch`
    // does.
    std::optional<import::Provenance> provenance =
        import::provenance_from_flags(args.discovery_source, args.content_origin, args.source_url);
    util::Result<import::ImportResult> result = import::import_path(*local, args.mpn, provenance);
    if (!result) {
        return std::move(result).error();
    }

    // Where the files went.
    line("imported into " + result->chip_dir.string());
    for (const std::string& stored : result->stored) {
        line("  + " + stored);
    }
    for (const std::string& warning : result->warnings) {
        warn(warning);
    }

    // Heartbeat, validation, thumbnails and hints; none of them fails the pull.
    const std::string mpn = args.mpn ? *args.mpn : result->chip_dir.filename().string();
    run_import_follow_ups(mpn, result->chip_dir, args.no_validate, "pulled", default_follow_up_io());
    return {};
}

}  // namespace kestrel::cli
