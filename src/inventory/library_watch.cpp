#include "inventory/library_watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "inventory/folder.hpp"
#include "inventory/scan.hpp"
#include "util/fd.hpp"

namespace kestrel::inventory {

namespace {

using Clock = std::chrono::steady_clock;

// What a chip folder's watch reports: every change of an entry or of its
// content, and the folder itself going away. Reads (the scan's own) report
// nothing.
constexpr std::uint32_t k_folder_events = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                          IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

// How long the walk key stands in after notices could not be trusted, before
// watching is tried again.
constexpr auto k_retry = std::chrono::seconds(30);

// File systems whose notices cover every change, whoever makes it. A network
// file system reports only this machine's changes.
bool notices_cover_every_change(const std::string& path) {
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

// Why watching stopped: the walk key answers until it may start again.
enum class Outcome { Watching, Untrusted, Restart };

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    std::uint64_t h = (a ^ 0x6a09e667f3bcc908ULL) * 0x9e3779b97f4a7c15ULL;
    h = (h ^ b ^ (h >> 31)) * 0xbf58476d1ce4e5b9ULL;
    return h ^ (h >> 29);
}

}  // namespace

struct LibraryWatch::Impl {
    std::mutex mutex;
    std::string root;       // the path asked about
    std::string canonical;  // where it led when watching started
    util::UniqueFd notices;
    util::UniqueFd root_fd;
    int root_wd = -1;
    std::unordered_map<int, std::string> folders;  // watch → chip folder name
    std::uint64_t epoch = 0;                       // one per start of watching
    std::uint64_t generation = 0;                  // notices seen since
    Clock::time_point retry_at{};
    bool watching = false;

    void stop(Clock::time_point retry) {
        notices.reset();
        root_fd.reset();
        folders.clear();
        root_wd = -1;
        watching = false;
        retry_at = retry;
    }

    // Whether an entry of a chip folder is a link (which the scan follows to
    // files no watch covers).
    bool is_link(const std::string& folder, const char* name) const {
        struct stat st;
        const std::string path = folder + "/" + name;
        return ::fstatat(root_fd.get(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    }

    bool can_list(const std::string& folder) const {
        return util::UniqueFd(::openat(root_fd.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).valid();
    }

    // Watches the chip folder `name` of the root, then checks that it holds
    // no link; watching first, so a link made after the check is a notice.
    Outcome watch_folder(const std::string& name) {
        const std::string path = canonical + "/" + name;
        int wd = ::inotify_add_watch(notices.get(), path.c_str(), k_folder_events | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd < 0) {
            // Gone already, or not a folder after all: the root's notice of
            // that change bumps the key. Anything else: no watch, no trust.
            return errno == ENOENT || errno == ENOTDIR ? Outcome::Watching : Outcome::Untrusted;
        }
        folders[wd] = name;
        util::UniqueFd fd(::openat(root_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) {
            return Outcome::Untrusted;  // unreadable: the walk key fails as the scan would
        }
        DIR* stream = ::fdopendir(fd.get());
        if (stream == nullptr) {
            return Outcome::Untrusted;
        }
        fd.release();
        DirStream owned(stream);
        while (const dirent* entry = ::readdir(stream)) {
            if (entry->d_type == DT_LNK || (entry->d_type == DT_UNKNOWN && is_link(name, entry->d_name))) {
                return Outcome::Untrusted;
            }
        }
        return Outcome::Watching;
    }

    // A new entry of the root: a folder is watched; a link that the scan
    // would take as a chip folder ends trust.
    Outcome root_entry(const char* name, bool is_dir) {
        if (is_dot_entry(name)) {
            return Outcome::Watching;
        }
        if (is_dir) {
            return watch_folder(name);
        }
        struct stat st;
        if (::fstatat(root_fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return Outcome::Watching;  // gone again: its removal is a notice
        }
        if (S_ISDIR(st.st_mode)) {
            return watch_folder(name);
        }
        if (S_ISLNK(st.st_mode) && ::fstatat(root_fd.get(), name, &st, 0) == 0 && S_ISDIR(st.st_mode)) {
            return Outcome::Untrusted;
        }
        return Outcome::Watching;
    }

    Outcome start() {
        util::Result<std::string> resolved = canonical_root(root);
        if (!resolved || !notices_cover_every_change(*resolved)) {
            return Outcome::Untrusted;
        }
        canonical = std::move(*resolved);
        notices.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!notices) {
            return Outcome::Untrusted;
        }
        root_wd = ::inotify_add_watch(notices.get(), canonical.c_str(), k_folder_events | IN_ONLYDIR | IN_DONT_FOLLOW);
        root_fd.reset(::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root_wd < 0 || !root_fd) {
            return Outcome::Untrusted;
        }
        util::Result<DIR*> opened = open_dir(canonical);
        if (!opened) {
            return Outcome::Untrusted;
        }
        DirStream stream(*opened);
        while (const dirent* entry = ::readdir(stream.get())) {
            const bool is_dir = entry->d_type == DT_DIR;
            if (!is_dir && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
                continue;
            }
            if (Outcome outcome = root_entry(entry->d_name, is_dir); outcome != Outcome::Watching) {
                return outcome;
            }
        }
        ++epoch;
        generation = 0;
        watching = true;
        return Outcome::Watching;
    }

    // Takes every notice waiting; any notice at all is a change.
    Outcome drain() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            ssize_t n = ::read(notices.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return errno == EAGAIN ? Outcome::Watching : Outcome::Restart;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                ++generation;
                if (event->mask & IN_Q_OVERFLOW) {
                    return Outcome::Restart;  // notices were lost
                }
                const bool named = event->len > 0 && event->name[0] != '\0';
                const bool arrived = (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
                if (event->wd == root_wd) {
                    if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) ||
                        (!named && (event->mask & IN_ATTRIB))) {
                        return Outcome::Restart;  // gone, or its permissions changed: look again
                    }
                    if (named && arrived) {
                        if (Outcome outcome = root_entry(event->name, (event->mask & IN_ISDIR) != 0);
                            outcome != Outcome::Watching) {
                            return outcome;
                        }
                    }
                    continue;
                }
                auto folder = folders.find(event->wd);
                if (folder == folders.end()) {
                    continue;
                }
                if (event->mask & IN_IGNORED) {
                    folders.erase(folder);
                } else if (named && arrived && is_link(folder->second, event->name)) {
                    return Outcome::Untrusted;
                } else if (!named && (event->mask & IN_ATTRIB) && !can_list(folder->second)) {
                    return Outcome::Untrusted;  // the scan fails on it now, and so must the key
                }
            }
        }
    }
};

LibraryWatch::LibraryWatch() : m(std::make_unique<Impl>()) {}
LibraryWatch::~LibraryWatch() = default;

bool LibraryWatch::watching() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->watching;
}

util::Result<std::uint64_t> LibraryWatch::key(const std::filesystem::path& root) {
    std::lock_guard<std::mutex> lock(m->mutex);
    Impl& w = *m;
    if (w.watching) {
        // The root must still lead where it led: a moved or re-linked root is
        // another library, of which no notice was ever seen.
        util::Result<std::string> resolved = canonical_root(root);
        Outcome outcome =
            root.string() != w.root || !resolved || *resolved != w.canonical ? Outcome::Restart : w.drain();
        if (outcome == Outcome::Watching) {
            return mix(w.epoch, w.generation);
        }
        w.stop(outcome == Outcome::Restart ? Clock::time_point{} : Clock::now() + k_retry);
    }
    if (Clock::now() >= w.retry_at) {
        w.root = root.string();
        Outcome outcome = w.start();
        if (outcome == Outcome::Watching) {
            // Notices that came while the watches were being set up concern
            // changes the scan that follows this key will see anyway.
            outcome = w.drain();
            if (outcome == Outcome::Watching) {
                return mix(w.epoch, w.generation);
            }
        }
        w.stop(Clock::now() + k_retry);
    }
    return library_key(root);
}

}  // namespace kestrel::inventory
