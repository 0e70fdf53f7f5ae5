/*
 * Builds the real side effects for post-import work and runs the follow-up steps through whichever
 * FollowUpIo the caller passes in.
 */
#include "cli/follow_ups.hpp"

#include "common/output.hpp"
#include "common/paths.hpp"
#include "heartbeat/heartbeat.hpp"
#include "hints/hints.hpp"
#include "util/text.hpp"

namespace kestrel::cli {

FollowUpIo default_follow_up_io() {
    FollowUpIo io;
    io.library_root = common::library_root();
    // Errors from the heartbeat are dropped, so this step cannot fail the calling command.
    io.heartbeat = [](const std::string& mpn, const std::string& stage) {
        (void)heartbeat::post_heartbeat(mpn, stage);
    };
    io.validate = validate::default_io();
    io.thumbnails = thumbnails::default_io();
    io.out = [](std::string_view text) { common::line(text); };
    io.hints = [](const std::string& event, const std::string& mpn) { hints::print_next_hints(event, mpn); };
    return io;
}

void run_import_follow_ups(const std::string& mpn, const fs::path& chip_dir, bool no_validate, const std::string& event,
                           const FollowUpIo& io) {
    if (!util::valid_utf8(mpn)) {
        return;
    }
    io.heartbeat(mpn, "imported");
    if (!no_validate) {
        validate::validation_hook(validate::HookKind::Import, chip_dir, mpn, io.validate);
    }
    // Gets the same heartbeat and out as the other steps, so thumbnail progress is reported
    // through io too.
    thumbnails::thumbnail_hook(io.library_root, mpn, io.thumbnails, io.out, io.heartbeat);
    io.hints(event, mpn);
}

}  // namespace kestrel::cli
