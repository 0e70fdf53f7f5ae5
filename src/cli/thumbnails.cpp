// The `thumbnails` command: one chip with heartbeats around it, or the whole
// library with a summary.

#include "thumbnails/thumbnails.hpp"
#include "cli/commands.hpp"
#include "heartbeat/heartbeat.hpp"

namespace kestrel::cli {

Status cmd_thumbnails(const ThumbnailsArgs& args) {
    const thumbnails::ThumbnailIo io = thumbnails::default_io();
    const auto out = [](std::string_view text) { line(text); };

    // One chip: heartbeats before and after; a failure ends the command. A chip
    // that does not exist is refused before the first heartbeat, which would
    // otherwise create a stub folder (an empty card) for a mistyped MPN.
    if (args.mpn) {
        if (!thumbnails::chip_folder_exists(library_root(), *args.mpn)) {
            return thumbnails::missing_chip_error(*args.mpn);
        }
        (void)heartbeat::post_heartbeat(*args.mpn, "rendering thumbnails");
        util::Result<thumbnails::ThumbnailReport> report =
            thumbnails::render_chip_thumbnails(library_root(), *args.mpn, args.force, io);
        if (!report) {
            return std::move(report).error();
        }
        thumbnails::print_thumbnail_report(*report, out);
        (void)heartbeat::post_heartbeat(*args.mpn, "thumbnails ready");
        return {};
    }

    // The whole library: every chip is rendered before anything is printed.
    line("rendering thumbnails for every chip in library/...");
    const std::vector<thumbnails::ThumbnailReport> reports =
        thumbnails::render_library_thumbnails(library_root(), args.force, io);
    size_t generated = 0, skipped = 0, errors = 0;
    for (const thumbnails::ThumbnailReport& report : reports) {
        thumbnails::print_thumbnail_report(report, out);
        generated += report.rendered.size();
        skipped += report.skipped.size();
        errors += report.errors.size();
    }
    line("");
    ok(std::to_string(reports.size()) + " chips processed \u2014 " + std::to_string(generated) + " generated, " +
       std::to_string(skipped) + " skipped (up-to-date), " + std::to_string(errors) + " errors");
    hint("open the dashboard to see them: `kestrel dashboard ensure`");
    return {};
}

}  // namespace kestrel::cli
