#include "inventory/folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kestrel::inventory {

using util::json;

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

std::optional<std::string> read_at(int dirfd, const std::string& name, std::uint64_t size_hint) {
    int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string out;
    out.resize(static_cast<size_t>(size_hint) + 1);
    size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            out.resize(out.size() * 2 + 4096);
        }
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(used);
    return out;
}

// Parses a file relative to an open folder; null when unreadable or not JSON.
json parse_at(int dirfd, const std::string& name, std::uint64_t size_hint) {
    std::optional<std::string> text = read_at(dirfd, name, size_hint);
    if (!text) {
        return nullptr;
    }
    json value = util::parse_json(*text);
    return value.is_discarded() ? json(nullptr) : value;
}

util::Result<std::vector<FileEntry>> list_files(const DirStream& stream, const fs::path& dir) {
    std::vector<FileEntry> files;
    const int dirfd = stream.fd();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return util::Error(util::errno_message("listing " + dir.string(), errno));
            }
            break;
        }
        if (is_dot_entry(entry->d_name)) {
            continue;
        }
        struct stat st;
        bool stated = false;
        if (entry_kind(dirfd, entry, &st, &stated) != EntryKind::File) {
            continue;
        }
        files.push_back(FileEntry{entry->d_name, static_cast<std::uint64_t>(st.st_size)});
    }
    std::sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
    return files;
}

}  // namespace kestrel::inventory
