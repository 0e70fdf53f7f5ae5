/*
 * Opens a folder or a regular file by a single name inside a folder and refuses any that, once
 * links are followed, resolves outside it. Each open is checked after the fact: the kernel is
 * asked, through /proc/self/fd, which path the new descriptor names, and that path is compared
 * component by component with the folder's. `open_folder_within` yields an O_PATH descriptor that
 * `open_file_within` takes as its folder. The file itself is opened O_PATH first, checked to be
 * regular and beneath the folder, and only then reopened for reading through its own /proc entry.
 */
#include "util/within.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <optional>

namespace kestrel::util {

namespace {

// Besides the separator rules, an embedded NUL is refused because the name is later passed through
// c_str(), which would cut it short at that byte.
bool single_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The path an open descriptor names, as the kernel reports it.
std::optional<fs::path> descriptor_path(int fd) {
    std::error_code ec;
    // Fails when /proc is unavailable; a target that is not an absolute path is treated as unknown
    // rather than compared.
    fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || !target.is_absolute()) {
        return std::nullopt;
    }
    return target;
}

// The context names what was being opened and the reason becomes its single cause.
Error refused(std::string_view name, const char* why) {
    return Error("opening " + std::string(name), {why});
}

}  // namespace

bool path_beneath(const fs::path& outer, const fs::path& inner) {
    // Components are compared whole: /a/b vs /a/b/c is true, /a/b vs /a/bc is false, and /a/b vs
    // /a/b is false because `inner` must have at least one more component.
    auto [in_outer, in_inner] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return in_outer == outer.end() && in_inner != inner.end();
}

Result<UniqueFd> open_folder_within(const fs::path& root, std::string_view name) {
    if (!single_component(name)) {
        return refused(name, "not a name inside the folder");
    }
    std::error_code ec;
    // Canonical form resolves links in `root`, so it can be compared with the already resolved
    // path the kernel reports; a missing root fails here.
    fs::path base = fs::canonical(root, ec);
    if (ec) {
        return Error("opening " + root.string(), {ec.message()});
    }
    // No O_NOFOLLOW: a link named `name` is followed, and the check below decides whether its
    // target is acceptable.
    UniqueFd folder(::open((base / std::string(name)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return Error(errno_message("opening " + (base / std::string(name)).string(), errno));
    }
    std::optional<fs::path> actual = descriptor_path(folder.get());
    if (!actual || !path_beneath(base, *actual)) {
        return refused(name, "it leads out of its folder");
    }
    return folder;
}

Result<UniqueFd> open_file_within(int folder, std::string_view name) {
    if (!single_component(name)) {
        return refused(name, "not a name inside the folder");
    }
    // The folder's own kernel-reported path is the base every file must lie beneath.
    std::optional<fs::path> base = descriptor_path(folder);
    if (!base) {
        return refused(name, "the folder's own path is unknown");
    }
    UniqueFd located(::openat(folder, std::string(name).c_str(), O_PATH | O_CLOEXEC));
    if (!located) {
        return Error(errno_message("opening " + std::string(name), errno));
    }
    struct stat st {};
    // fstat on the O_PATH descriptor refuses directories, FIFOs and devices before anything is
    // opened for reading.
    if (::fstat(located.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return refused(name, "not a regular file");
    }
    std::optional<fs::path> actual = descriptor_path(located.get());
    if (!actual || !path_beneath(*base, *actual)) {
        return refused(name, "it leads out of its folder");
    }
    // Reopened through the descriptor already checked, so it is the same file.
    UniqueFd file(::open(("/proc/self/fd/" + std::to_string(located.get())).c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return Error(errno_message("opening " + std::string(name), errno));
    }
    return file;
}

bool is_file_within(const fs::path& folder, std::string_view name) {
    // The folder path is opened as given, without a canonical check; any failure, including the
    // reason, collapses to false.
    UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return dir && open_file_within(dir.get(), name).ok();
}

Result<std::string> read_descriptor(int fd, const std::string& what) {
    std::string out;
    // A non-zero return from read_to_end is taken as the error number to report.
    if (const int failed = read_to_end(fd, out); failed != 0) {
        return Error(errno_message("reading " + what, failed));
    }
    return out;
}

}  // namespace kestrel::util
