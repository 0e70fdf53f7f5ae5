// The whole library: every chip folder under the root, in byte order of name.

#include <algorithm>
#include <cerrno>

#include "common/paths.hpp"
#include "inventory/folder.hpp"
#include "inventory/scan.hpp"
#include "library/chip.hpp"

namespace kestrel::inventory {

util::Result<LibrarySummary> scan_library(const fs::path& root) {
    LibrarySummary summary;
    struct stat root_st;
    if (::stat(root.c_str(), &root_st) != 0 && errno == ENOENT) {
        return summary;  // no library yet: an empty one
    }
    util::Result<DIR*> opened = open_dir(root);
    if (!opened) {
        return std::move(opened).error();
    }
    DirStream stream(*opened);

    // The chip folders, in ascending byte order of name.
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return util::Error(util::errno_message("listing " + root.string(), errno));
            }
            break;
        }
        if (!is_dot_entry(entry->d_name) && is_folder(stream.fd(), entry)) {
            names.emplace_back(entry->d_name);
        }
    }
    std::sort(names.begin(), names.end());

    // One row per folder; any folder that cannot be listed fails the scan.
    summary.chips.reserve(names.size());
    for (const std::string& name : names) {
        util::Result<ChipRow> row = scan_chip(root / name, name);
        if (!row) {
            return std::move(row).error();
        }
        summary.total_size += row->size_bytes;
        if (row->fully_bundled) {
            ++summary.fully_count;
        } else {
            ++summary.stub_count;
        }
        summary.chips.push_back(std::move(*row));
    }
    return summary;
}

util::Result<LibrarySummary> scan_library() {
    return scan_library(common::library_root());
}

util::Result<std::optional<ChipRow>> scan_chip(const std::string& mpn) {
    if (!library::is_safe_mpn(mpn)) {
        return std::optional<ChipRow>();
    }
    const fs::path dir = library::chip_dir(mpn);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        return std::optional<ChipRow>();
    }
    util::Result<ChipRow> row = scan_chip(dir, mpn);
    if (!row) {
        return std::move(row).error();
    }
    return std::optional<ChipRow>(std::move(*row));
}

}  // namespace kestrel::inventory
