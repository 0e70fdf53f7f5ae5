#include "util/json_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "util/fd.hpp"

namespace kestrel::util {

namespace {

// A temporary file beside its target, removed on destruction unless committed.
struct TempFile {
    ~TempFile() {
        fd.reset();
        if (!path.empty() && !committed) {
            ::unlink(path.c_str());
        }
    }
    UniqueFd fd;
    std::string path;
    bool committed = false;
};

// Creates a temporary file for `target` in `folder` with `mode` (the umask
// applies, as to any new file). The name is new: the pid, a counter shared by
// the threads of this process and the clock, retried on the rare collision.
Status create_temp(TempFile& temp, const fs::path& folder, const fs::path& target, mode_t mode) {
    static std::atomic<unsigned long> counter{0};
    int saved = EEXIST;
    for (int attempt = 0; attempt < 100 && saved == EEXIST; ++attempt) {
        const auto clock = std::chrono::steady_clock::now().time_since_epoch().count();
        std::string name = "." + target.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1)) + "." + std::to_string(clock % 1000000007);
        std::string candidate = (folder / name).string();
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            temp.fd.reset(fd);
            temp.path = candidate;
            return {};
        }
        saved = errno;
    }
    return Error(errno_message("creating a temporary file in " + folder.string(), saved));
}

Status write_all(int fd, std::string_view text, const std::string& path) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error(errno_message("writing " + path, errno));
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

bool nesting_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character cannot end the string
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

json parse_json(std::string_view text) {
    if (!nesting_within(text)) {
        return json(json::value_t::discarded);
    }
    return json::parse(text, nullptr, false);
}

ordered_json parse_ordered_json(std::string_view text) {
    if (!nesting_within(text)) {
        return ordered_json(ordered_json::value_t::discarded);
    }
    return ordered_json::parse(text, nullptr, false);
}

JsonRead read_json(const fs::path& path) {
    JsonRead result;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)) && !fs::exists(path, ec)) {
        result.state = ReadState::Missing;
        return result;
    }
    Result<std::string> text = read_text(path);
    if (!text) {
        // A dangling link reads as missing, like a file that is not there.
        if (!fs::exists(path, ec)) {
            result.state = ReadState::Missing;
            return result;
        }
        result.state = ReadState::Unreadable;
        result.error = text.error().causes.empty() ? text.error().message : text.error().causes.back();
        return result;
    }
    if (!nesting_within(*text)) {
        result.state = ReadState::Unparseable;
        result.error = k_too_deep;
        return result;
    }
    result.value = json::parse(*text, nullptr, false);
    if (result.value.is_discarded()) {
        result.value = nullptr;
        result.state = ReadState::Unparseable;
        result.error = "not valid JSON";
        return result;
    }
    result.state = ReadState::Ok;
    return result;
}

Result<std::string> read_text(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Error("reading " + path.string(), {std::strerror(errno)});
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int saved = errno;
            ::close(fd);
            return Error("reading " + path.string(), {std::strerror(saved)});
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string dump_json(const json& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string dump_json(const ordered_json& value, int indent) {
    return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

Status write_file_atomic(const fs::path& path, const std::string& text, bool secret) {
    fs::path folder = path.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    // A secret is created with mode 600, so it is never readable by others,
    // not even for a moment; other files get 666 less the umask.
    TempFile temp;
    if (Status st = create_temp(temp, folder, path, secret ? 0600 : 0666); !st) {
        return st;
    }
    if (Status st = write_all(temp.fd.get(), text, temp.path); !st) {
        return st;
    }
    if (temp.fd.close() != 0) {
        return Error(errno_message("writing " + temp.path, errno));
    }
    if (::rename(temp.path.c_str(), path.c_str()) != 0) {
        return Error(errno_message("renaming " + temp.path + " to " + path.string(), errno));
    }
    temp.committed = true;
    return {};
}

Status write_file_in_place(const fs::path& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Error(errno_message("writing " + path.string(), errno));
    }
    Status written = write_all(fd, text, path.string());
    if (::close(fd) != 0 && written) {
        return Error(errno_message("writing " + path.string(), errno));
    }
    return written;
}

Status write_json(const fs::path& path, const json& value, const WriteOptions& options) {
    std::string text = dump_json(value, options.indent);
    if (options.trailing_newline) {
        text += '\n';
    }
    return write_file_atomic(path, text, options.secret);
}

Status write_json(const fs::path& path, const ordered_json& value, const WriteOptions& options) {
    std::string text = dump_json(value, options.indent);
    if (options.trailing_newline) {
        text += '\n';
    }
    return write_file_atomic(path, text, options.secret);
}

Result<DirLock> DirLock::acquire(const fs::path& folder) {
    fs::path target = folder.empty() ? fs::path(".") : folder;
    UniqueFd fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return Error(errno_message("opening " + target.string(), errno));
    }
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return Error(errno_message("locking " + target.string(), errno));
        }
    }
    return DirLock(std::move(fd));
}

Status update_json(const fs::path& path, const JsonChange& change, const WriteOptions& options) {
    Result<DirLock> lock = DirLock::acquire(path.parent_path());
    if (!lock) {
        return std::move(lock).error();
    }
    JsonRead current = read_json(path);
    Result<std::optional<json>> next = change(current);
    if (!next) {
        return std::move(next).error();
    }
    if (!next->has_value()) {
        return {};
    }
    return write_json(path, **next, options);
}

long long unix_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    long long secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : secs;
}

}  // namespace kestrel::util
