#include "inventory/folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace kestrel::inventory {

using util::json;

namespace {

// What identifies one state of a file: inode, size and change times.
std::uint64_t stamp_of(const struct stat& st) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::uint64_t part :
         {static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
          static_cast<std::uint64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
          static_cast<std::uint64_t>(st.st_ctim.tv_sec), static_cast<std::uint64_t>(st.st_ctim.tv_nsec)}) {
        hash = (hash ^ part) * 0x100000001b3ULL;
    }
    return hash;
}

// Whether the descriptor's folder lies strictly inside `root` (a canonical path).
bool opened_inside(int fd, const std::string& root) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::error_code ec;
    const std::string where = fs::read_symlink(link, ec).string();
    return !ec && where.size() > root.size() + 1 && where.compare(0, root.size(), root) == 0 &&
           (root == "/" || where[root.size()] == '/');
}

// Calls `each` with every entry of the folder stream but "." and ".."; fails
// with the reason, naming `dir`, when the listing breaks off.
template <class Each>
util::Status for_each_entry(DIR* stream, const fs::path& dir, Each each) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) {
                return util::Error(util::errno_message("listing " + dir.string(), errno));
            }
            return {};
        }
        if (!is_dot_entry(entry->d_name)) {
            each(entry);
        }
    }
}

}  // namespace

util::Result<std::string> canonical_root(const fs::path& root) {
    std::error_code ec;
    fs::path resolved = fs::canonical(root, ec);
    if (ec) {
        return util::Error("listing " + root.string() + ": " + ec.message());
    }
    return resolved.string();
}

util::Result<util::UniqueFd> open_chip_folder(int root_fd, const std::string& name, const std::string& root,
                                              const fs::path& shown) {
    util::UniqueFd fd(::openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd && (errno == ELOOP || errno == ENOTDIR)) {
        // A link: followed only to a folder inside the library.
        fd.reset(::openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd && !opened_inside(fd.get(), root)) {
            return util::UniqueFd();
        }
    }
    if (!fd) {
        return util::Error(util::errno_message("listing " + shown.string(), errno));
    }
    return fd;
}

util::Result<std::vector<std::string>> list_chip_folders(const fs::path& root, const std::string& canonical) {
    util::Result<DIR*> opened = open_dir(root);
    if (!opened) {
        return std::move(opened).error();
    }
    DirStream stream(*opened);
    std::vector<std::string> names;
    util::Status listed = for_each_entry(stream.get(), root, [&](const dirent* entry) {
        if (!is_folder(stream.fd(), entry)) {
            return;
        }
        if (entry->d_type != DT_DIR) {
            // A link (or an entry of unknown type): a chip folder only when it
            // resolves strictly inside the library.
            util::UniqueFd fd(::openat(stream.fd(), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!fd || !opened_inside(fd.get(), canonical)) {
                return;
            }
        }
        names.emplace_back(entry->d_name);
    });
    if (!listed) {
        return std::move(listed).error();
    }
    std::sort(names.begin(), names.end());
    return names;
}

util::Result<DIR*> open_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return util::Error(util::errno_message("listing " + dir.string(), errno));
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        int saved = errno;
        ::close(fd);
        return util::Error(util::errno_message("listing " + dir.string(), saved));
    }
    return stream;
}

bool is_dot_entry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

EntryKind entry_kind(int dirfd, const dirent* entry, struct stat* st, bool* stated) {
    *stated = false;
    if (entry->d_type == DT_DIR) {
        return EntryKind::Folder;
    }
    if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
        return EntryKind::Other;
    }
    if (::fstatat(dirfd, entry->d_name, st, 0) != 0) {
        return EntryKind::Other;  // a dangling link or an entry that vanished
    }
    *stated = true;
    if (S_ISREG(st->st_mode)) {
        return EntryKind::File;
    }
    return S_ISDIR(st->st_mode) ? EntryKind::Folder : EntryKind::Other;
}

bool is_folder(int dirfd, const dirent* entry) {
    struct stat st;
    bool stated = false;
    return entry_kind(dirfd, entry, &st, &stated) == EntryKind::Folder;
}

namespace {

// Reads the whole open file; one read when it still has `size_hint` bytes.
std::optional<std::string> read_open(int fd, std::uint64_t size_hint) {
    // Ask for one byte more than expected, so a short answer is the end of the file.
    std::string out;
    out.resize(static_cast<size_t>(size_hint) + 1);
    size_t used = 0;
    for (;;) {
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<size_t>(n);
        if (used == out.size()) {
            out.resize(out.size() * 2 + 4096);  // the file grew since it was listed
        } else if (used >= size_hint) {
            break;
        }
    }
    out.resize(used);
    return out;
}

// Opens a file of a folder for reading: a link is never followed and a special
// file never waited on.
util::UniqueFd open_for_reading(int dirfd, const char* name) {
    return util::UniqueFd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
}

}  // namespace

std::optional<std::string> read_entry(int dirfd, const FileEntry& file) {
    if (file.open) {
        return read_open(file.open.get(), file.size);
    }
    util::UniqueFd fd = open_for_reading(dirfd, file.name.c_str());
    if (!fd) {
        return std::nullopt;
    }
    return read_open(fd.get(), file.size);
}

json parse_entry(int dirfd, const FileEntry& file) {
    std::optional<std::string> text = read_entry(dirfd, file);
    if (!text) {
        return nullptr;
    }
    json value = util::parse_json(*text);
    return value.is_discarded() ? json(nullptr) : value;
}

util::Result<std::vector<FileEntry>> list_files(const DirStream& stream, const fs::path& dir,
                                                const std::function<bool(std::string_view)>& keep_open) {
    std::vector<FileEntry> files;
    const int dirfd = stream.fd();
    util::Status listed = for_each_entry(stream.get(), dir, [&](const dirent* entry) {
        if (util::is_staging_name(entry->d_name)) {
            return;
        }
        struct stat st;
        if (entry->d_type == DT_REG && keep_open && keep_open(entry->d_name)) {
            // Opened without following a link: a file replaced by one since
            // the listing reads as absent, as it would when read by name.
            util::UniqueFd fd = open_for_reading(dirfd, entry->d_name);
            if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
                files.push_back(
                    FileEntry{entry->d_name, static_cast<std::uint64_t>(st.st_size), stamp_of(st), std::move(fd)});
                return;
            }
        }
        bool stated = false;
        if (entry_kind(dirfd, entry, &st, &stated) == EntryKind::File) {
            files.push_back(FileEntry{entry->d_name, static_cast<std::uint64_t>(st.st_size), stamp_of(st), {}});
        }
    });
    if (!listed) {
        return std::move(listed).error();
    }
    std::sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
    return files;
}

}  // namespace kestrel::inventory
