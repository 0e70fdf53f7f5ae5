// The `refetch` and `pull` commands.

#include "bridge/refetch.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/paths.hpp"
#include "heartbeat/heartbeat.hpp"
#include "import/follow_ups.hpp"

namespace kestrel::cli {

Status cmd_refetch(const RefetchArgs& args) {
    bridge::RefetchIo io;
    io.library_root = library_root();
    io.out = [](std::string_view text) { line(text); };
    io.heartbeat = [](const std::string& mpn, const std::string& stage) {
        (void)heartbeat::post_heartbeat(mpn, stage);
    };
    return bridge::refetch({args.mpn, args.format, args.source, args.url_only, args.timeout}, io);
}

Status cmd_pull(const PullArgs& args) {
    // Pull and import; any failure ends the command.
    bridge::PullRequest request{args.remote_path, args.mpn,
                                import::provenance_from_flags(args.discovery_source, args.content_origin,
                                                              args.source_url)};
    util::Result<import::ImportResult> result =
        bridge::pull(request, library_root(), [](std::string_view text) { line(text); });
    if (!result) {
        return std::move(result).error();
    }

    // Where the files went.
    line("imported into " + result->chip_dir.string());
    for (const std::string& stored : result->stored) {
        line("  + " + stored);
    }

    // Heartbeat, validation, thumbnails and hints; none of them fails the pull.
    const std::string mpn = args.mpn ? *args.mpn : result->chip_dir.filename().string();
    import::run_import_follow_ups(mpn, result->chip_dir, args.no_validate, "pulled", import::default_follow_up_io());
    return {};
}

}  // namespace kestrel::cli
