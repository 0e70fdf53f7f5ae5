/*
 * Implements the JSON file helpers: lenient reads that classify the outcome, atomic writes through
 * a staged temporary file, and locked read-modify-write. write_json serialises with dump_json and
 * hands the text to write_file_atomic, which first sweeps the folder with remove_stale_staging,
 * then stages the text with create_temp and write_all and renames it over the target.
 * read_staging_name recognises the staging names of several writers, so the sweep knows which
 * files are staged and, where the name records it, which process wrote them. update_json keeps its
 * DirLock alive through the read, the change and the rename, so concurrent updaters of one folder
 * run one after another.
 */
#include "util/json_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "util/fd.hpp"

namespace kestrel::util {

namespace {

// A temporary file beside its target, removed on destruction unless committed.
struct TempFile {
    // The descriptor is closed before unlinking; a committed file already lives at the target's
    // name, so its staging path is not touched.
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
    // Static and atomic, so threads of one process never draw the same number; with the pid this
    // keeps names distinct within a process.
    static std::atomic<unsigned long> counter{0};
    int saved = EEXIST;
    // Only EEXIST retries; any other open error ends the loop at once and is the one reported, and
    // after 100 collisions the last EEXIST is.
    for (int attempt = 0; attempt < 100 && saved == EEXIST; ++attempt) {
        const auto clock = std::chrono::steady_clock::now().time_since_epoch().count();
        // For target "chip.json", pid 4242 and counter 7 this gives
        // ".chip.json.tmp.4242.7.<digits>", the shape read_staging_name accepts as a staged file
        // of pid 4242.
        std::string name = "." + target.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1)) + "." + std::to_string(clock % 1000000007);
        std::string candidate = (folder / name).string();
        // O_EXCL makes an existing name fail with EEXIST instead of opening it, so two writers
        // never share a temporary file.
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
    // write may take fewer bytes than asked, so it loops until all are written; EINTR retries the
    // same chunk.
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

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_alnum(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// What a file name says about a staged file: whether it is one, and the
// process that wrote it when the name records it (0 when it does not).
struct StagingName {
    bool staged = false;
    pid_t pid = 0;
};

StagingName read_staging_name(std::string_view name) {
    StagingName out;
    constexpr std::string_view k_copy = ".kestrel-copy-";
    // Example: "model.step.kestrel-copy-4242" is staged by pid 4242. Fewer than ten digits keeps
    // stol within pid_t's range, and at > 0 requires a name before the marker.
    if (size_t at = name.rfind(k_copy); at != std::string_view::npos && at > 0) {
        std::string_view digits = name.substr(at + k_copy.size());
        if (all_digits(digits) && digits.size() < 10) {
            return StagingName{true, static_cast<pid_t>(std::stol(std::string(digits)))};
        }
    }
    // The preview scripts stage under ".<name>.tmp-<pid>".
    constexpr std::string_view k_script_tmp = ".tmp-";
    // The leading dot and at >= 2 require at least one character of name between the dot and
    // "-tmp": ".x.tmp-12" qualifies.
    if (size_t at = name.rfind(k_script_tmp); at != std::string_view::npos && at >= 2 && name.front() == '.') {
        std::string_view digits = name.substr(at + k_script_tmp.size());
        if (all_digits(digits) && digits.size() < 10) {
            return StagingName{true, static_cast<pid_t>(std::stol(std::string(digits)))};
        }
    }
    constexpr std::string_view k_tmp = ".tmp.";
    size_t at = name.rfind(k_tmp);
    if (name.size() < 2 || name.front() != '.' || at == std::string_view::npos || at < 2) {
        return out;
    }
    std::string_view suffix = name.substr(at + k_tmp.size());
    // Example: ".chip.json.tmp.aB3xY9" is staged with pid 0, so the sweep judges it by age alone.
    if (suffix.size() == 6 && all_alnum(suffix)) {
        out.staged = true;  // mkstemp's six characters name no process
        return out;
    }
    size_t first = suffix.find('.');
    size_t second = first == std::string_view::npos ? first : suffix.find('.', first + 1);
    // Needs three dot-separated fields after ".tmp."; all_digits rejects empty ones, so
    // ".a.tmp.1..2" is not staged.
    if (second == std::string_view::npos) {
        return out;
    }
    std::string_view pid = suffix.substr(0, first);
    if (all_digits(pid) && pid.size() < 10 && all_digits(suffix.substr(first + 1, second - first - 1)) &&
        all_digits(suffix.substr(second + 1))) {
        return StagingName{true, static_cast<pid_t>(std::stol(std::string(pid)))};
    }
    return out;
}

}  // namespace

bool is_staging_name(std::string_view name) {
    return read_staging_name(name).staged;
}

void remove_stale_staging(const fs::path& folder, std::chrono::seconds min_age) {
    const fs::file_time_type now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        StagingName staging = read_staging_name(it->path().filename().string());
        // Files naming this process are skipped, since a writer in this process may still be using
        // them; pid 0 never matches here.
        if (!staging.staged || staging.pid == ::getpid()) {
            continue;
        }
        std::error_code entry_ec;
        // symlink_status does not follow links, so a link with a staging name, or whatever it
        // points to, is never removed.
        if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) {
            continue;
        }
        fs::file_time_type changed = fs::last_write_time(it->path(), entry_ec);
        if (entry_ec || now - changed < min_age) {
            continue;
        }
        // A writer in another process namespace may look gone from here; the
        // age above is what keeps its file safe.
        if (staging.pid > 0 && !(::kill(staging.pid, 0) != 0 && errno == ESRCH)) {
            continue;
        }
        fs::remove(it->path(), entry_ec);
    }
}

bool nesting_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    // Example with limit 128: the 129th unclosed '[' or '{' returns false at once. A stray closer
    // at depth 0 is ignored.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skipping the escaped character keeps "\"" from ending the string and brackets
                // inside strings uncounted.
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
        // A discarded value, the same result the non-throwing parse gives for bad text, so callers
        // need only check is_discarded().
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
    // symlink_status finds a dangling link too; a path neither call finds is plainly missing.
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
        // The last cause is the system's reason alone, such as strerror's text, without the
        // "reading {path}" prefix.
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
    const int failed = read_to_end(fd, out);
    ::close(fd);
    if (failed != 0) {
        return Error("reading " + path.string(), {std::strerror(failed)});
    }
    return out;
}

std::string dump_json(const json& value, int indent) {
    // replace substitutes invalid UTF-8 instead of throwing, and ensure_ascii false writes valid
    // UTF-8 as is.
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
    remove_stale_staging(folder);
    // A secret is created with mode 600, so it is never readable by others,
    // not even for a moment; other files get 666 less the umask.
    TempFile temp;
    if (Status st = create_temp(temp, folder, path, secret ? 0600 : 0666); !st) {
        return st;
    }
    if (Status st = write_all(temp.fd.get(), text, temp.path); !st) {
        return st;
    }
    // A failed close can mean the data never reached the file; returning here lets TempFile's
    // destructor remove the staged file.
    if (temp.fd.close() != 0) {
        return Error(errno_message("writing " + temp.path, errno));
    }
    // The temporary file sits in the target's folder, so the rename stays on one filesystem and
    // replaces the target in one step.
    if (::rename(temp.path.c_str(), path.c_str()) != 0) {
        return Error(errno_message("renaming " + temp.path + " to " + path.string(), errno));
    }
    // Set only after the rename, so every earlier return leaves the staged file to the destructor
    // to delete.
    temp.committed = true;
    return {};
}

Status write_file_in_place(const fs::path& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Error(errno_message("writing " + path.string(), errno));
    }
    Status written = write_all(fd, text, path.string());
    // A close error is reported only when the writes succeeded; otherwise the write error is
    // returned.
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

bool is_lock_busy(const Error& error) {
    const std::string_view busy = k_lock_busy;
    // acquire builds the message as "{k_lock_busy}: {folder}", so a prefix match is used; causes
    // are checked too because context() moves the message into the chain.
    if (std::string_view(error.message).substr(0, busy.size()) == busy) {
        return true;
    }
    return std::any_of(error.causes.begin(), error.causes.end(), [&](const std::string& cause) {
        return std::string_view(cause).substr(0, busy.size()) == busy;
    });
}

Result<DirLock> DirLock::acquire(const fs::path& folder, LockWait wait) {
    // A bare file name such as "x.json" has an empty parent, which means the current folder.
    fs::path target = folder.empty() ? fs::path(".") : folder;
    UniqueFd fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return Error(errno_message("opening " + target.string(), errno));
    }
    if (!wait) {
        // No bound: a blocking flock, retried only when a signal interrupts it.
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                return Error(errno_message("locking " + target.string(), errno));
            }
        }
        return DirLock(std::move(fd));
    }
    // Bounded: try without blocking, and between tries sleep a little, longer
    // each time up to a twentieth of a second, until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + *wait;
    auto pause = std::chrono::milliseconds(2);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return Error(errno_message("locking " + target.string(), errno));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return Error(std::string(k_lock_busy) + ": " + target.string());
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        // Sleeps of 2, 4, 8, 16, 32, then 50 ms each, each cut short by the time left before the
        // deadline.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return DirLock(std::move(fd));
}

Status update_json(const fs::path& path, const JsonChange& change, const WriteOptions& options, LockWait wait) {
    // The lock lives until this function returns, so the read, change and write below all happen
    // under it.
    Result<DirLock> lock = DirLock::acquire(path.parent_path(), wait);
    if (!lock) {
        return std::move(lock).error();
    }
    JsonRead current = read_json(path);
    Result<std::optional<json>> next = change(current);
    if (!next) {
        return std::move(next).error();
    }
    // std::nullopt from change means no write, and the file keeps its content.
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
