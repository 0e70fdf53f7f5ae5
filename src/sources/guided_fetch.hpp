#pragma once
// The guided fetch of a TI part: open its product page, tell the user which
// buttons to press, wait for the Ultra Librarian bundle to land in the
// desktop's Downloads folder, then pull, import, validate and render it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "thumbnails/thumbnails.hpp"
#include "util/error.hpp"
#include "util/json_file.hpp"
#include "validate/validate.hpp"

namespace kestrel::sources {

namespace fs = std::filesystem;

struct FetchIo {
    fs::path library_root;
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
    std::function<void(const std::string& mpn, const std::string& stage)> heartbeat;  // failures ignored
    std::function<util::Status()> dashboard_ensure;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(const std::string& event, const std::string& mpn)> hints;
    validate::ValidateIo validate;
    thumbnails::ThumbnailIo thumbnails;
};

// The path of the landed file in a Downloads watch reply: `file.path` when
// `ok` is true. Fails with "desktop_watch_files timed out: {_hint}" when `ok`
// is not true and "desktop_watch_files returned no file.path: {reply}" when
// the path is missing. A reply without `ok` that lists `files[0].path` (the
// bridge's plain watch reply) is taken as landed.
util::Result<std::string> watched_file_path(const util::json& reply);

// Runs the whole guided fetch. Fails when the chip folder cannot be made, the
// window cannot be opened, the title cannot be read, the download does not
// arrive or cannot be pulled (after two lines on standard error), or the
// import fails; everything after the import only warns.
util::Status guided_fetch(const std::string& mpn, const std::optional<std::string>& project, const FetchIo& io);

}  // namespace kestrel::sources
