#pragma once
// Reading and writing whole JSON documents.
//
// Reads are lenient: the caller learns whether the file was missing,
// unreadable, unparseable or fine, and decides for itself what each means.
// Writes never leave a truncated file: the text goes to a temporary file in the
// same folder, which is then renamed over the target. A read-modify-write holds
// an exclusive lock on the containing folder for its whole span, so concurrent
// kestrel processes never lose each other's updates.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.hpp"
#include "util/fd.hpp"

namespace kestrel::util {

using json = nlohmann::json;  // std::map objects: keys come out in ascending byte order
using ordered_json = nlohmann::ordered_json;
namespace fs = std::filesystem;

enum class ReadState {
    Missing,      // the file does not exist
    Unreadable,   // it exists but could not be read (permissions, a folder, ...)
    Unparseable,  // it was read but is not valid JSON
    Ok,           // `value` holds the parsed document
};

// How deep arrays and objects may nest in any document kestrel reads. Deeper
// text is refused as malformed before a parser sees it, so nothing recursive
// (serialising, copying, comparing) ever runs on unbounded nesting.
inline constexpr int max_json_depth = 128;

// Whether the arrays and objects in `text` nest no deeper than `limit`. Counts
// brackets outside strings only; says nothing else about validity.
bool nesting_within(std::string_view text, int limit = max_json_depth);

// Parses `text` without throwing: a discarded value (is_discarded()) when it is
// not valid JSON or nests deeper than max_json_depth. Every parse of text from
// a file, a request or another program goes through one of these.
json parse_json(std::string_view text);
inline constexpr const char* k_too_deep = "JSON nested deeper than 128 levels";
ordered_json parse_ordered_json(std::string_view text);

struct JsonRead {
    ReadState state = ReadState::Missing;
    json value;         // the document when state == Ok, else null
    std::string error;  // the system's or the parser's reason when not Ok
    bool is_object() const { return state == ReadState::Ok && value.is_object(); }
};

// Reads and parses the whole file. Never fails; the outcome says what happened.
JsonRead read_json(const fs::path& path);

// Reads a whole file as bytes. Missing and unreadable files are errors
// ("reading {path}: {reason}").
Result<std::string> read_text(const fs::path& path);

struct WriteOptions {
    bool trailing_newline = false;  // library files end without one; stores may differ
    bool secret = false;            // created with mode 600 before the first byte
    int indent = 2;                 // -1 for compact output
};

// The text a document is written as: two-space indent, keys in ascending byte
// order (for `json`), UTF-8 kept as is, invalid UTF-8 replaced.
std::string dump_json(const json& value, int indent = 2);
std::string dump_json(const ordered_json& value, int indent = 2);

// Replaces `path` with `text` through a temporary file in the same folder and a
// rename. The folder must exist. On failure the target is left as it was.
Status write_file_atomic(const fs::path& path, const std::string& text, bool secret = false);

// Whether `name` is a file a kestrel writer stages before renaming it into
// place: this writer's `.<name>.tmp.<pid>.<n>.<clock>`, an earlier version's
// `.<name>.tmp.XXXXXX`, a preview script's `.<name>.tmp-<pid>`, or an import's `<name>.kestrel-copy-<pid>`.
bool is_staging_name(std::string_view name);

// Removes the staged files in `folder` that a killed writer left behind: plain
// files with a staging name, unchanged for `min_age`, whose writer (when the
// name says which) is gone. A fresh one may belong to a live writer and stays.
// Best effort: errors are ignored. write_file_atomic calls it on its folder.
void remove_stale_staging(const fs::path& folder, std::chrono::seconds min_age = std::chrono::minutes(5));

// Truncates and rewrites `path` in place (created with mode 666 less the umask).
// For files whose own permissions must be honoured, such as a read-only file
// the user protected; everything else uses write_file_atomic.
Status write_file_in_place(const fs::path& path, std::string_view text);

// Serialises `value` and writes it atomically.
Status write_json(const fs::path& path, const json& value, const WriteOptions& options = {});
Status write_json(const fs::path& path, const ordered_json& value, const WriteOptions& options = {});

// How long a folder lock is waited for: without end when empty (the command
// line), a bounded time for the dashboard server, which must not stop serving
// every client while another process holds a lock.
using LockWait = std::optional<std::chrono::milliseconds>;

// The message of a lock not obtained within its wait ("{k_lock_busy}: {folder}").
inline constexpr const char* k_lock_busy = "folder locked by another process";

// Whether `error`, or any cause in its chain, is a lock not obtained in time.
bool is_lock_busy(const Error& error);

// An exclusive flock on a folder, held until destruction. Every read-modify-write
// of a file in that folder takes it first.
class DirLock {
public:
    // Waits for the lock as `wait` says. Fails when the folder cannot be opened
    // or the wait ends first (with k_lock_busy).
    static Result<DirLock> acquire(const fs::path& folder, LockWait wait = std::nullopt);
    DirLock(DirLock&&) noexcept = default;
    DirLock& operator=(DirLock&&) = delete;
    DirLock(const DirLock&) = delete;

private:
    // Closing the descriptor releases the lock.
    explicit DirLock(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

// One locked read-modify-write of a JSON file: lock the folder, read the file,
// let `change` decide the new document (or an error, which writes nothing), and
// write it. Returning std::nullopt from `change` leaves the file untouched.
using JsonChange = std::function<Result<std::optional<json>>(const JsonRead& current)>;
// `wait` bounds the wait for the lock.
Status update_json(const fs::path& path, const JsonChange& change, const WriteOptions& options = {},
                   LockWait wait = std::nullopt);

// Whole Unix seconds now; 0 when the clock reads before the epoch.
long long unix_now();

}  // namespace kestrel::util
