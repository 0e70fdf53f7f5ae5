/*
 * Resolves the folders the tool works in from environment variables, the executable's location and
 * fixed fallbacks, computing each value on every call. incoming_dir derives from library_root, and
 * config_dir from home_dir.
 */
#include "common/paths.hpp"

#include <unistd.h>
#include <cstdlib>
#include <system_error>

#include "util/text.hpp"

namespace kestrel::common {

fs::path library_root() {
    if (const char* env = std::getenv("KESTREL_LIB")) {
        return fs::path(env);
    }
    std::error_code ec;
    // symlink_status makes a link at the development path count even when its target is missing;
    // on error ec is set and the check is false.
    if (fs::exists(fs::symlink_status(k_dev_library, ec))) {
        return fs::path(k_dev_library);
    }
    char buf[4096];
    // readlink does not terminate the buffer, so only the n bytes it returns are used; a return of
    // -1 falls through to the relative fallback.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        fs::path exe(std::string(buf, static_cast<size_t>(n)));
        if (exe.has_parent_path() && exe.parent_path() != exe) {
            return exe.parent_path() / "library";
        }
    }
    return fs::path(".") / "library";
}

std::optional<fs::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !util::valid_utf8(home)) {
        return std::nullopt;
    }
    return fs::path(home);
}

std::optional<fs::path> config_dir() {
    std::optional<fs::path> home = home_dir();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".config" / "kestrel";
}

fs::path temp_dir() {
    if (const char* env = std::getenv("TMPDIR")) {
        return fs::path(env);
    }
    return fs::path("/tmp");
}

fs::path incoming_dir() {
    return incoming_dir_for(library_root());
}

fs::path incoming_dir_for(const fs::path& library_root) {
    // "lib/" names the folder lib, so trailing separators do not count.
    fs::path root = library_root;
    // Trace: "/srv/lib/" has an empty filename, becomes "/srv/lib", and gives "/srv/incoming";
    // "lib/" becomes "lib", whose parent is empty, so the result is /tmp.
    while (!root.has_filename() && root.has_relative_path()) {
        root = root.parent_path();
    }
    fs::path parent = root.has_relative_path() ? root.parent_path() : fs::path();
    if (parent.empty()) {
        return fs::path("/tmp");  // "/", "" and a bare name have no parent
    }
    return parent / "incoming";
}

}  // namespace kestrel::common
