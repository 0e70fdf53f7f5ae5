#pragma once
// What runs after a file has landed in the library through `import` or `pull`:
// the heartbeat "imported", validation (unless skipped), the thumbnails and
// the follow-up hints. None of them can fail the command that ran them.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "thumbnails/thumbnails.hpp"
#include "validate/validate.hpp"

namespace kestrel::cli {

namespace fs = std::filesystem;

struct FollowUpIo {
    fs::path library_root;
    std::function<void(const std::string& mpn, const std::string& stage)> heartbeat;  // failures ignored
    validate::ValidateIo validate;
    thumbnails::ThumbnailIo thumbnails;
    std::function<void(std::string_view)> out;
    std::function<void(const std::string& event, const std::string& mpn)> hints;
};

// Heartbeats through post_heartbeat, real tools, this process's standard output.
FollowUpIo default_follow_up_io();

// The four steps for `mpn` in `chip_dir`; `event` is "imported" or "pulled".
// An MPN that is not valid UTF-8 runs none of them.
void run_import_follow_ups(const std::string& mpn, const fs::path& chip_dir, bool no_validate, const std::string& event,
                           const FollowUpIo& io);

}  // namespace kestrel::cli
