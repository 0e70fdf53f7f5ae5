// The import pipeline. An import is whole or nothing: every file of a download
// is found first (archives unpacked, compressed models recognised, junk and
// formats the library does not keep set aside), one file is chosen for each
// stored name, and every file is checked while the chosen ones are copied
// into temporary files beside their final names. Only when every check has
// passed are the copies renamed into place and logged; on any failure the
// copies are removed, a chip folder this import created goes again, and the
// error names the bad file. Unpack folders are removed however the import ends.
//
// Two kinds of walk exist. A folder the user names is walked as the user sees
// it: links to folders are followed, but a folder already visited (through a
// link cycle or a second link) is never entered twice. A folder unpacked from
// an archive holds whatever the archive's author put there, including symbolic
// links to any file on this machine, so its walk takes regular files and real
// folders only and never follows a link. Neither walk takes named pipes,
// devices or sockets, so nothing can block the import.

#include "import/import.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "common/paths.hpp"
#include "import/check.hpp"
#include "import/choose.hpp"
#include "library/chip.hpp"
#include "util/json_file.hpp"
#include "util/process.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace kestrel::import {

namespace {

using util::json;

enum class WalkMode {
    FollowLinks,  // a folder the user named
    RegularOnly,  // a folder unpacked from an archive
};

// Folders that archives were unpacked into during one import, removed when
// the import ends, whether it succeeded or not.
class UnpackFolders {
public:
    UnpackFolders() = default;
    UnpackFolders(const UnpackFolders&) = delete;
    UnpackFolders& operator=(const UnpackFolders&) = delete;
    ~UnpackFolders() {
        for (const fs::path& dir : m_dirs) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }

    // A fresh, empty folder: `<temp>/kestrel-<pid>` first, then
    // `kestrel-<pid>-<n>` for archives found inside archives.
    util::Result<fs::path> make() {
        std::string name = "kestrel-" + std::to_string(::getpid());
        if (!m_dirs.empty()) {
            name += "-" + std::to_string(m_dirs.size());
        }
        fs::path dir = common::temp_dir() / name;
        std::error_code ec;
        // A folder of the same name may be left by a killed process that had
        // the same id; its files must not join this import.
        fs::remove_all(dir, ec);
        fs::create_directories(dir, ec);
        if (ec) {
            return util::Error("creating " + dir.string() + ": " + ec.message());
        }
        m_dirs.push_back(dir);
        return dir;
    }

private:
    std::vector<fs::path> m_dirs;
};

// What one import carries from step to step.
struct ImportRun {
    std::string mpn;
    fs::path chip_dir;
    UnpackFolders unpacked;
    std::vector<Candidate> found;       // in the order the walks found them
    std::vector<std::string> warnings;  // formats set aside, several files for one name
    int archive_depth = 0;              // archives being walked right now
    std::uint64_t unpacked_bytes = 0;   // what the archives so far declare they expand to
};

// Limits on what one import unpacks, so an archive bomb is refused before it
// fills the temporary folder.
constexpr std::uint64_t k_max_unpacked_bytes = 2ULL << 30;
constexpr std::uint64_t k_max_members = 10000;
constexpr int k_max_archive_depth = 3;

// Files that operating systems leave beside real ones: Finder's resource forks
// and folder settings, Explorer's thumbnails and folder settings.
bool is_junk_name(const std::string& name) {
    std::string lower = util::to_lower(name);
    return util::starts_with(name, "._") || lower == ".ds_store" || lower == "thumbs.db" || lower == "desktop.ini";
}
bool is_junk_folder(const std::string& name) {
    return name == "__MACOSX";
}

// Formats vendors still ship that the library does not keep, each with what
// to do instead. KiCad 5 files are recognised by their first bytes, since
// `.lib` and `.mod` also name SPICE models and other things.
struct SetAside {
    std::string_view extension;
    std::string_view marker;  // must open the file, or empty for any content
    std::string_view advice;
};

constexpr SetAside k_set_aside[] = {
    {"lib", "EESchema-LIBRARY",
     "KiCad 5 symbol library not imported: open it in KiCad 6 or later, save it as .kicad_sym and import that"},
    {"dcm", "EESchema-DOCLIB",
     "KiCad 5 symbol documentation not imported: it travels with its .lib; open the .lib in KiCad 6 or later, "
     "save it as .kicad_sym and import that"},
    {"mod", "PCBNEW-LibModule",
     "KiCad 5 footprint library not imported: open it in KiCad 6 or later, save the footprint as .kicad_mod and "
     "import that"},
    {"igs", "",
     "IGES model not imported: the library keeps STEP models; fetch the STEP model (or export this one "
     "as STEP) and import that"},
    {"iges", "",
     "IGES model not imported: the library keeps STEP models; fetch the STEP model (or export this one "
     "as STEP) and import that"},
};

// The advice for a file the library does not keep but should not pass in
// silence, or nothing.
std::optional<std::string_view> set_aside_advice(const fs::path& file) {
    std::optional<std::string> ext = file_extension(file);
    if (!ext) {
        return std::nullopt;
    }
    std::string key = util::to_lower(*ext);
    for (const SetAside& row : k_set_aside) {
        if (row.extension != key) {
            continue;
        }
        if (row.marker.empty()) {
            return row.advice;
        }
        util::Result<SourceFile> source = open_regular(file);
        if (!source) {
            return std::nullopt;
        }
        char head[32];
        ssize_t n = ::read(source->fd(), head, sizeof head);
        if (n > 0 && util::starts_with(std::string_view(head, static_cast<size_t>(n)), row.marker)) {
            return row.advice;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

util::Status gather_file(const fs::path& file, const std::string& shown, ImportRun& run);
util::Status gather_tree(const fs::path& dir, WalkMode mode, ImportRun& run);

// unzip reads an argument starting with '-' as an option; "./" keeps a
// relative file name a file name.
std::string archive_argument(const fs::path& archive) {
    std::string text = archive.string();
    if (util::starts_with(text, "-")) {
        return "./" + text;
    }
    return text;
}

// Reads the archive's central directory and refuses it when it nests too
// deep, holds too many members or declares more bytes than the import may
// unpack in all. An archive the reader cannot open is left to unzip to judge.
util::Status preflight_archive(const fs::path& archive, ImportRun& run) {
    if (run.archive_depth >= k_max_archive_depth) {
        return util::Error("archive nested deeper than " + std::to_string(k_max_archive_depth) +
                           " levels, the limit: " + archive.string());
    }
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr) {
        return {};
    }
    zip_int64_t members = zip_get_num_entries(zip, 0);
    std::uint64_t bytes = 0;
    for (zip_int64_t i = 0; i < members; ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0) {
            bytes += st.size;
        }
    }
    zip_discard(zip);
    if (members > static_cast<zip_int64_t>(k_max_members)) {
        return util::Error("archive holds " + std::to_string(members) + " members, over the limit of " +
                           std::to_string(k_max_members) + ": " + archive.string());
    }
    run.unpacked_bytes += bytes;
    if (run.unpacked_bytes > k_max_unpacked_bytes) {
        return util::Error("archive expands to " + std::to_string(bytes) + " bytes, over the limit of " +
                           std::to_string(k_max_unpacked_bytes >> 30) + " GiB for one import: " + archive.string());
    }
    return {};
}

util::Status gather_archive(const fs::path& archive, ImportRun& run) {
    if (util::Status st = preflight_archive(archive, run); !st) {
        return st;
    }
    util::Result<fs::path> dir = run.unpacked.make();
    if (!dir) {
        return std::move(dir).error();
    }
    util::RunOptions options;
    options.out = util::Stream::Inherit;
    options.err = util::Stream::Inherit;
    util::Result<util::ProcessResult> unzip =
        util::run({"unzip", "-q", "-o", archive_argument(archive), "-d", dir->string()}, options);
    if (!unzip) {
        return std::move(unzip).error().context("running unzip — install `unzip` if missing");
    }
    // Status 1 is unzip's warning (say, a "../" stripped from a member's
    // name): everything was extracted.
    if (unzip->timed_out || (unzip->exit_code != 0 && unzip->exit_code != 1)) {
        return util::Error("unzip failed for " + archive.string());
    }
    ++run.archive_depth;
    util::Status walked = gather_tree(*dir, WalkMode::RegularOnly, run);
    --run.archive_depth;
    return walked;
}

util::Status gather_file(const fs::path& file, const std::string& shown, ImportRun& run) {
    if (is_junk_name(file.filename().string())) {
        return {};
    }
    std::optional<Classification> kind = classify(file);
    if (!kind) {
        if (std::optional<std::string_view> advice = set_aside_advice(file)) {
            run.warnings.push_back(shown + ": " + std::string(*advice));
        }
        return {};
    }
    if (kind->kind == FileKind::Archive) {
        return gather_archive(file, run);
    }
    run.found.push_back({file, shown, *kind, run.mpn + "." + std::string(kind->stored_extension)});
    return {};
}

struct DirId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const DirId&) const = default;
};

std::optional<DirId> dir_id(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return DirId{st.st_dev, st.st_ino};
}

util::Status gather_tree(const fs::path& root, WalkMode mode, ImportRun& run) {
    std::vector<fs::path> stack{root};
    std::vector<fs::path> files;
    std::set<DirId> visited;
    if (std::optional<DirId> id = dir_id(root)) {
        visited.insert(*id);
    }
    while (!stack.empty()) {
        fs::path dir = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path& entry = it->path();
            std::error_code type_ec;
            // Links are followed only in a folder the user named.
            fs::file_status st =
                mode == WalkMode::RegularOnly ? fs::symlink_status(entry, type_ec) : fs::status(entry, type_ec);
            if (fs::is_directory(st)) {
                if (is_junk_folder(entry.filename().string())) {
                    continue;
                }
                if (mode == WalkMode::RegularOnly) {
                    stack.push_back(entry);
                } else if (std::optional<DirId> id = dir_id(entry); id && visited.insert(*id).second) {
                    stack.push_back(entry);
                }
            } else if (fs::is_regular_file(st)) {
                files.push_back(entry);
            }
        }
        if (ec) {
            return util::Error("listing " + dir.string() + ": " + ec.message());
        }
    }
    for (const fs::path& file : files) {
        if (util::Status st = gather_file(file, file.lexically_relative(root).generic_string(), run); !st) {
            return st;
        }
    }
    return {};
}

// A checked copy waiting beside its final name.
struct Staged {
    const Candidate* file;
    fs::path temp;
    fs::path destination;
    std::uintmax_t size = 0;
    std::string sha256;
};

// Copies not yet renamed into place; removed unless committed.
class StagedCopies {
public:
    StagedCopies() = default;
    StagedCopies(const StagedCopies&) = delete;
    StagedCopies& operator=(const StagedCopies&) = delete;
    ~StagedCopies() { discard(); }
    std::vector<Staged>& items() { return m_items; }

    // Removes every copy not yet renamed into place.
    void discard() {
        for (const Staged& s : m_items) {
            std::error_code ec;
            fs::remove(s.temp, ec);
        }
        m_items.clear();
    }

private:
    std::vector<Staged> m_items;
};

fs::path staging_path(const fs::path& destination) {
    fs::path temp = destination;
    temp += ".kestrel-copy-" + std::to_string(::getpid());
    return temp;
}

// Reads `file` once: runs its content checks and, when `staged` is given,
// writes the bytes (decompressed for compressed models) to its new temporary
// file with ordinary permissions (0644 before the umask) and fills in their
// size and fingerprint.
util::Status check_and_copy(const Candidate& file, Staged* staged) {
    auto copy_error = [&](util::Error e) {
        return staged != nullptr
                   ? std::move(e).context("copying " + file.path.string() + " → " + staged->destination.string())
                   : std::move(e).context("reading " + file.path.string());
    };
    util::Result<SourceFile> source = open_regular(file.path);
    if (!source) {
        return copy_error(std::move(source).error());
    }
    int out = -1;
    if (staged != nullptr) {
        std::error_code ec;
        fs::remove(staged->temp, ec);  // left by a killed process with the same id
        out = ::open(staged->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0) {
            return copy_error(util::Error(util::errno_message("creating " + staged->temp.string(), errno)));
        }
    }
    SourceFile closes_copy(out);
    ContentCheck check(file.kind.extension, file.path.string());
    util::Sha256 sha;
    std::uintmax_t size = 0;
    bool check_failed = false;
    bool write_failed = false;
    auto take = [&](std::string_view bytes) -> util::Status {
        if (util::Status st = check.feed(bytes); !st) {
            check_failed = true;
            return st;
        }
        sha.update(bytes);
        size += bytes.size();
        for (size_t done = 0; out >= 0 && done < bytes.size();) {
            ssize_t n = ::write(out, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                write_failed = true;
                return util::Error(util::errno_message("writing " + staged->temp.string(), errno));
            }
            done += static_cast<size_t>(n);
        }
        return {};
    };
    util::Status streamed = stream_file(*source, file.path, file.kind.gzip, take);
    if (streamed) {
        streamed = check.finish();
        check_failed = !streamed;
    }
    if (!streamed) {
        // A gzip stream that is corrupt or too large is the file's fault, like
        // a failed check; a read or write error is the copy's.
        bool content_fault = check_failed || (file.kind.gzip && !write_failed &&
                                              !util::starts_with(streamed.error().message, "reading "));
        return content_fault ? std::move(streamed).error().context("magic-byte check failed for " + file.path.string())
                             : copy_error(std::move(streamed).error());
    }
    if (staged != nullptr) {
        staged->size = size;
        staged->sha256 = sha.hex_digest();
    }
    return {};
}

// Checks every file found and copies the chosen ones beside their final
// names. The first failure ends it; the copies made so far go with `staged`.
util::Status check_and_stage(const ImportRun& run, const std::vector<const Candidate*>& chosen, StagedCopies& staged) {
    std::set<const Candidate*> is_chosen(chosen.begin(), chosen.end());
    for (const Candidate& file : run.found) {
        if (is_chosen.count(&file) == 0) {
            // Not stored, but a bad file still fails the import: the bundle is suspect.
            if (util::Status st = check_and_copy(file, nullptr); !st) {
                return st;
            }
            continue;
        }
        fs::path destination = run.chip_dir / file.stored;
        staged.items().push_back({&file, staging_path(destination), destination, 0, {}});
        Staged& item = staged.items().back();
        if (util::Status st = check_and_copy(file, &item); !st) {
            return st;
        }
    }
    return {};
}

// Renames every staged copy over its final name, in the order found.
util::Status commit(StagedCopies& staged, ImportResult& result) {
    for (Staged& item : staged.items()) {
        std::error_code ec;
        fs::rename(item.temp, item.destination, ec);
        if (ec) {
            return util::Error(ec.message())
                .context("copying " + item.file->path.string() + " → " + item.destination.string());
        }
        result.stored.push_back(item.file->stored);
    }
    return {};
}

// Removes what a failed import created: its chip folder and, when this import
// made it, the library folder, each only when empty.
void undo_folders(const fs::path& chip_dir, bool chip_existed, bool root_existed) {
    std::error_code ec;
    if (!chip_existed) {
        fs::remove(chip_dir, ec);
    }
    if (!root_existed) {
        fs::remove(chip_dir.parent_path(), ec);
    }
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in an unpack folder's name (`kestrel-<pid>` or
// `kestrel-<pid>-<n>`), or nothing for any other name.
std::optional<pid_t> unpack_folder_pid(std::string_view name) {
    constexpr std::string_view k_prefix = "kestrel-";
    if (!util::starts_with(name, k_prefix)) {
        return std::nullopt;
    }
    std::vector<std::string> parts = util::split(name.substr(k_prefix.size()), '-');
    if (parts.empty() || parts.size() > 2 || !std::all_of(parts.begin(), parts.end(), all_digits)) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(parts[0]));
}

// The process id in the name of a copy waiting beside its final name
// (`<name>.kestrel-copy-<pid>`), or nothing for any other name.
std::optional<pid_t> staged_copy_pid(std::string_view name) {
    constexpr std::string_view k_marker = ".kestrel-copy-";
    size_t at = name.rfind(k_marker);
    if (at == std::string_view::npos || !all_digits(name.substr(at + k_marker.size()))) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(std::string(name.substr(at + k_marker.size()))));
}

// Removes the entries of `dir` that a killed import left behind: those whose
// name `pid_of` reads a process id from, whose process is gone, and that have
// not changed for a few minutes (a process in another process namespace
// sharing the folder may look gone from here).
void remove_leftovers(const fs::path& dir, std::optional<pid_t> (*pid_of)(std::string_view)) {
    constexpr auto k_min_age = std::chrono::minutes(5);
    const fs::file_time_type now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::optional<pid_t> pid = pid_of(it->path().filename().string());
        if (!pid || *pid == ::getpid()) {
            continue;
        }
        std::error_code entry_ec;
        fs::file_time_type changed = fs::last_write_time(it->path(), entry_ec);
        if (entry_ec || now - changed < k_min_age || fs::is_symlink(it->symlink_status(entry_ec))) {
            continue;
        }
        if (::kill(*pid, 0) != 0 && errno == ESRCH) {
            fs::remove_all(it->path(), entry_ec);
        }
    }
}

// The path's last component, ignoring trailing slashes ("a/b/" names "b").
std::string last_component(const fs::path& path) {
    fs::path p = path;
    while (!p.empty() && p.filename().empty() && p.has_parent_path() && p.parent_path() != p) {
        p = p.parent_path();
    }
    return p.filename().string();
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool could_be_mpn(std::string_view piece) {
    if (piece.size() < 4 || piece.size() > 24) {
        return false;
    }
    bool letter = false;
    bool digit = false;
    for (char c : piece) {
        letter = letter || is_ascii_letter(c);
        digit = digit || is_ascii_digit(c);
    }
    return letter && digit;
}

// Copies `from` to `to` through a temporary file and a rename, with ordinary
// permissions; errors are the caller's to ignore.
void copy_file_plain(const fs::path& from, const fs::path& to) {
    fs::path temp = staging_path(to);
    std::error_code ec;
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        fs::permissions(temp, fs::perms(0644), ec);
        fs::rename(temp, to, ec);
    }
    if (ec) {
        fs::remove(temp, ec);
    }
}

void copy_per_origin(const ImportResult& result, const Provenance& provenance) {
    std::string slug = origin_slug(provenance);
    // "quarry" copies would be mistaken for the extractor's own files, and an
    // empty slug names no origin at all.
    if (slug == "quarry" || slug.empty()) {
        return;
    }
    std::string stem = result.chip_dir.filename().string();
    for (const char* ext : {"kicad_sym", "kicad_mod"}) {
        std::string name = stem + "." + ext;
        if (std::find(result.stored.begin(), result.stored.end(), name) != result.stored.end()) {
            copy_file_plain(result.chip_dir / name, result.chip_dir / (stem + "." + slug + "." + ext));
        }
    }
}

}  // namespace

std::optional<Provenance> provenance_from_flags(const std::string& discovery_source, const std::string& content_origin,
                                                const std::string& url) {
    if (discovery_source == "unknown" && content_origin == "unknown" && url.empty()) {
        return std::nullopt;
    }
    return Provenance{discovery_source, content_origin, url};
}

std::string origin_slug(const Provenance& provenance) {
    const std::string& origin =
        provenance.content_origin.empty() ? provenance.discovery_source : provenance.content_origin;
    std::string slug;
    for (char c : origin) {
        if (is_ascii_letter(c) || is_ascii_digit(c)) {
            slug += c;
        }
    }
    return util::to_lower(slug);
}

std::optional<std::string> infer_mpn(const fs::path& path) {
    std::string name = last_component(path);
    size_t dot = name.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    if (!util::valid_utf8(stem)) {
        return std::nullopt;
    }
    size_t start = 0;
    for (size_t i = 0; i <= stem.size(); ++i) {
        if (i == stem.size() || stem[i] == ' ' || stem[i] == '-' || stem[i] == '.' || stem[i] == '_') {
            std::string_view piece = std::string_view(stem).substr(start, i - start);
            if (could_be_mpn(piece)) {
                return std::string(piece);
            }
            start = i + 1;
        }
    }
    return std::nullopt;
}

util::Result<ImportResult> import_path(const fs::path& path, const std::optional<std::string>& mpn,
                                       const std::optional<Provenance>& provenance) {
    // 1. The download must exist and name its chip.
    std::error_code ec;
    fs::file_status status_of_path = fs::status(path, ec);
    if (!fs::exists(status_of_path)) {
        return util::Error("path does not exist: " + path.string());
    }
    std::optional<std::string> chosen_mpn = mpn ? mpn : infer_mpn(path);
    if (!chosen_mpn) {
        return util::Error("could not infer MPN from path '" + path.string() + "' — pass --mpn");
    }
    if (util::Status st = library::check_mpn(*chosen_mpn); !st) {
        return std::move(st).error();
    }

    // 2. The chip folder, remembering whether this import made it.
    fs::path chip = library::chip_dir(*chosen_mpn);
    bool root_existed = fs::exists(chip.parent_path(), ec);
    bool chip_existed = fs::exists(chip, ec);
    util::Result<fs::path> dir = library::ensure_chip_dir(*chosen_mpn);
    if (!dir) {
        return std::move(dir).error();
    }
    ImportResult result{*chosen_mpn, *dir, {}, {}};
    ImportRun run{result.mpn, result.chip_dir, {}, {}, {}};
    remove_leftovers(common::temp_dir(), unpack_folder_pid);
    remove_leftovers(result.chip_dir, staged_copy_pid);

    // 3. Find every file: unpack archives, skip junk, set aside formats not kept.
    util::Status status;
    if (fs::is_regular_file(status_of_path)) {
        status = gather_file(path, last_component(path), run);
    } else if (fs::is_directory(status_of_path)) {
        status = gather_tree(path, WalkMode::FollowLinks, run);
    }

    // 4. Keep one file per stored name; check every file while copying the
    // kept ones beside their final names.
    StagedCopies staged;
    if (status) {
        Choice choice = choose_per_name(run.found, run.mpn);
        run.warnings.insert(run.warnings.end(), choice.warnings.begin(), choice.warnings.end());
        status = check_and_stage(run, choice.kept, staged);
    }

    // 5. Rename the copies into place. Any failure so far leaves the library
    // as it was.
    if (status) {
        status = commit(staged, result);
    }
    if (!status) {
        staged.discard();
        undo_folders(result.chip_dir, chip_existed, root_existed);
        return std::move(status).error();
    }

    // 6. Log every stored file with its fingerprint. The log, the provenance
    // and the per-origin copies are bookkeeping: their errors never undo or
    // fail an import whose files are in place.
    std::vector<StoredFile> logged;
    for (const Staged& item : staged.items()) {
        logged.push_back({item.file->stored, item.file->path, item.size, item.sha256});
    }
    staged.items().clear();  // all renamed: nothing left to remove
    (void)append_fetch_log(result.chip_dir, result.mpn, logged);
    if (provenance) {
        for (const std::string& stored : result.stored) {
            (void)record_provenance(result.chip_dir, stored, *provenance);
        }
        copy_per_origin(result, *provenance);
    }
    result.warnings = std::move(run.warnings);
    return result;
}

util::Status append_fetch_log(const fs::path& chip_dir, const std::string& mpn, const std::vector<StoredFile>& files) {
    if (files.empty()) {
        return {};
    }
    json entries = json::array();
    for (const StoredFile& file : files) {
        entries.push_back({
            {"at", util::unix_now()},
            {"magic_ok", true},
            {"sha256", file.sha256},
            {"size_bytes", file.size},
            {"src_path", file.source.string()},
            {"target", file.stored},
        });
    }
    return util::update_json(
        chip_dir / (mpn + "-fetch-log.json"), [&](const util::JsonRead& current) -> util::Result<std::optional<json>> {
            json log =
                (current.state == util::ReadState::Ok && current.value.is_array()) ? current.value : json::array();
            for (const json& entry : entries) {
                log.push_back(entry);
            }
            return std::optional<json>(std::move(log));
        });
}

util::Status record_provenance(const fs::path& chip_dir, const std::string& stored_name, const Provenance& provenance) {
    json record = {
        {"content_origin", provenance.content_origin},
        {"discovery_source", provenance.discovery_source},
        {"fetched_at", util::unix_now()},
        {"url", provenance.url},
    };
    fs::path file = chip_dir / (chip_dir.filename().string() + "-file-provenance.json");
    return util::update_json(file, [&](const util::JsonRead& current) -> util::Result<std::optional<json>> {
        json all = current.is_object() ? current.value : json::object();
        all[stored_name] = record;
        return std::optional<json>(std::move(all));
    });
}

}  // namespace kestrel::import
