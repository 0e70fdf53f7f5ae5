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
#include <vector>

#include "util/error.hpp"
#include "util/json_file.hpp"

namespace kestrel::sources {

namespace fs = std::filesystem;

// What an import placed: the chip folder and the stored names in copy order.
struct ImportedFiles {
    fs::path chip_dir;
    std::vector<std::string> stored;
    std::vector<std::string> warnings;  // files set aside, choices among several files
};

// Everything after the pull is the caller's: the import, validation and
// thumbnails belong to subsystems above this one.
struct FetchIo {
    fs::path library_root;
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
    std::function<void(const std::string& mpn, const std::string& stage)> heartbeat;  // failures ignored
    std::function<util::Status()> dashboard_ensure;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(const std::string& event, const std::string& mpn)> hints;
    // Imports the pulled file for the MPN, crediting `source` as both where it
    // was found and who made it.
    std::function<util::Result<ImportedFiles>(const std::string& local_path, const std::string& mpn,
                                              const std::string& source)>
        import_file;
    std::function<void(const fs::path& chip_dir, const std::string& mpn)> validation_hook;  // never fails
    std::function<void(const std::string& mpn)> thumbnail_hook;                             // never fails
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
