#pragma once
// Low-level folder and file access for the inventory scan: listing a folder
// through its descriptor (one stat per entry at most) and reading a file
// relative to an open folder. Internal to inventory/.

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/json_file.hpp"

namespace kestrel::inventory {

namespace fs = std::filesystem;

// Closes a folder stream (and its descriptor) on every path out.
class DirStream {
public:
    explicit DirStream(DIR* dir) : m_dir(dir) {}
    ~DirStream() {
        if (m_dir != nullptr) {
            ::closedir(m_dir);
        }
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    DIR* get() const { return m_dir; }
    int fd() const { return ::dirfd(m_dir); }

private:
    DIR* m_dir;
};

// Opens a folder for listing; the error names the folder and the reason.
util::Result<DIR*> open_dir(const fs::path& dir);

// Whether a listed name is "." or "..".
bool is_dot_entry(const char* name);

// Type of an entry with links followed. The listing's type is trusted unless
// it is a link or unknown; `st` is filled only when a stat was needed.
enum class EntryKind { File, Folder, Other };
EntryKind entry_kind(int dirfd, const dirent* entry, struct stat* st, bool* stated);

// A folder entry of the library root that is a directory (links followed).
bool is_folder(int dirfd, const dirent* entry);

// The library root as a canonical path; fails with the file system's reason.
util::Result<std::string> canonical_root(const fs::path& root);

// The chip folders of the library root in ascending byte order: its folders,
// and its links to folders that resolve strictly inside `canonical` (the
// canonical root); links leading anywhere else are no chip folders.
util::Result<std::vector<std::string>> list_chip_folders(const fs::path& root, const std::string& canonical);

// Opens the chip folder `name` of the open root folder; a link is followed only
// when it resolves strictly inside `canonical`, else the descriptor is
// invalid (no chip folder). Errors name `shown`.
util::Result<util::UniqueFd> open_chip_folder(int root_fd, const std::string& name, const std::string& canonical,
                                              const fs::path& shown);

// One regular file of a chip folder.
struct FileEntry {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t stamp = 0;  // a hash of inode, size and change times: differs after any rewrite
    util::UniqueFd open;      // the file, when the listing was asked to keep it open for reading
};

// Reads a whole file of an open folder, never following a link or waiting on
// a special file; nothing when it cannot be read. Uses the descriptor the
// listing kept, if any. One read when the file still has the listed size.
std::optional<std::string> read_entry(int dirfd, const FileEntry& file);

// Parses a file of an open folder; null when unreadable or not JSON.
util::json parse_entry(int dirfd, const FileEntry& file);

// The folder's regular files (links followed, the staged files of writers
// left out: util::is_staging_name) in ascending byte order of name. Plain
// files that `keep_open` names are opened rather than stated, which spares a
// second lookup of the name when they are read.
util::Result<std::vector<FileEntry>> list_files(const DirStream& stream, const fs::path& dir,
                                                const std::function<bool(std::string_view)>& keep_open = {});

// Name lookups on the sorted listing.
class Names {
public:
    explicit Names(const std::vector<FileEntry>& files) : m_files(files) {}
    const FileEntry* find(std::string_view name) const {
        auto it = std::lower_bound(m_files.begin(), m_files.end(), name,
                                   [](const FileEntry& e, std::string_view n) { return e.name < n; });
        return it != m_files.end() && it->name == name ? &*it : nullptr;
    }
    bool has(std::string_view name) const { return find(name) != nullptr; }

private:
    const std::vector<FileEntry>& m_files;
};

}  // namespace kestrel::inventory
