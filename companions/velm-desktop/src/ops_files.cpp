// File operations on the user's own machine: watching the Downloads folder,
// pulling landed files into a local folder, and delivering library files to
// KiCad (its library tables) and Fusion 360 (not present on Linux).

#include <fnmatch.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "cdp.hpp"
#include "kicad_tables.hpp"
#include "ops.hpp"
#include "paths.hpp"
#include "util/json_file.hpp"
#include "util/text.hpp"

namespace velm {

namespace util = kestrel::util;
using std::chrono::milliseconds;

namespace {

// Handles the desktop file requests. op_watch_files polls a folder every 100 ms until a new,
// complete file matching a glob appears. op_pull_file copies named files into a folder without
// overwriting different contents. op_send_files and op_kicad_install_library copy files under
// data_home()/kestrel/delivered, and the KiCad op then adds its copy to KiCad's symbol or
// footprint library table while holding a lock on the settings folder. Paths for watching and
// pulling are resolved with desktop_path and limited to the home and Downloads folders.
constexpr milliseconds k_poll{100};

// Suffixes of files a browser is still writing.
constexpr const char* k_partial_suffixes[] = {".crdownload", ".part", ".partial", ".download", ".tmp"};

// Names that are hidden, or that end in an in-progress suffix in any letter case ("a.ZIP.PART"
// counts), are never reported as landed files.
bool partial_name(const std::string& name) {
    if (!name.empty() && name[0] == '.') {
        return true;  // hidden temporaries such as .com.google.Chrome.XXXXXX
    }
    const std::string lower = util::to_lower(name);
    for (const char* suffix : k_partial_suffixes) {
        if (util::ends_with(lower, suffix)) {
            return true;
        }
    }
    return false;
}

// A file's size and modification time at one poll; an unchanged Seen in the next poll marks the
// file as finished.
struct Seen {
    std::uintmax_t size = 0;
    fs::file_time_type mtime;
};

// Lists only regular files, keyed by file name; an iteration error ends the listing with whatever
// was gathered so far.
std::map<std::string, Seen> list_files(const fs::path& dir) {
    std::map<std::string, Seen> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2)) {
            continue;
        }
        Seen seen;
        seen.size = it->file_size(e2);
        seen.mtime = it->last_write_time(e2);
        out[it->path().filename().string()] = seen;
    }
    return out;
}

// Unlike list_files, keeps every entry, folders and partial files included, so anything present
// when a watch starts stays excluded even after it becomes a finished regular file.
std::set<std::string> all_names(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        out.insert(it->path().filename().string());
    }
    return out;
}

// Reads the whole file into memory; an open failure and a stream error give different messages.
util::Result<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return util::Error("reading " + path.string() + ": cannot open");
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) {
        return util::Error("reading " + path.string() + ": read error");
    }
    return buf.str();
}

// Copies `from` to `to` through a temporary file in `to`'s folder.
util::Status copy_atomic(const fs::path& from, const fs::path& to) {
    util::Result<std::string> bytes = read_bytes(from);
    if (!bytes) {
        return std::move(bytes).error();
    }
    return util::write_file_atomic(to, *bytes);
}

bool regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A name in `dir` that no file has yet: `name`, else `stem-1.ext`, `stem-2.ext`, …
fs::path free_name(const fs::path& dir, const fs::path& name) {
    // For "part.zip" in a folder already holding part.zip and part-1.zip, the loop tries
    // part-1.zip and stops at part-2.zip. An exists() error also ends the loop.
    fs::path candidate = dir / name;
    std::error_code ec;
    const std::string stem = name.stem().string();
    const std::string ext = name.extension().string();
    for (int i = 1; fs::exists(candidate, ec); ++i) {
        candidate = dir / (stem + "-" + std::to_string(i) + ext);
    }
    return candidate;
}

// 180000 → "180", 300 → "0.3".
std::string seconds_text(long long ms) {
    // Whole seconds plus one truncated tenth, so 1050 gives "1.0" and 1999 gives "1.9".
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        text += "." + std::to_string((ms % 1000) / 100);
    }
    return text;
}

// The only gate for watch and pull paths: the path must lie inside the home folder or the
// Downloads folder.
bool allowed_desktop_path(const fs::path& path) {
    return inside(path, home_dir()) || inside(path, downloads_dir());
}

}  // namespace

Reply op_watch_files(const json& request) {
    Fields f(request);
    const std::string where = f.text("path");
    const std::string glob = f.text("glob");
    const long long timeout_ms = f.milliseconds("timeoutMs", std::nullopt);
    if (!f.problem().empty()) {
        return bad_request(f.problem());
    }
    const fs::path dir = desktop_path(where);
    if (!allowed_desktop_path(dir)) {
        return failure("refusing to watch " + dir.string() + ": outside the home and Downloads folders");
    }
    std::error_code ec;
    // Only the Downloads folder is created when missing; any other folder must already exist.
    if (dir == downloads_dir()) {
        fs::create_directories(dir, ec);
    }
    if (!fs::is_directory(dir, ec)) {
        return failure("no folder " + dir.string());
    }

    // Only names that appear after this moment count.
    const std::set<std::string> before = all_names(dir);
    // Remembers each matching name's Seen from the previous poll.
    std::map<std::string, Seen> candidates;
    const Deadline deadline = after(milliseconds(timeout_ms));
    for (;;) {
        const std::map<std::string, Seen> now = list_files(dir);
        std::vector<std::pair<std::string, Seen>> ready;
        for (const auto& [name, seen] : now) {
            // Skips names present at the start, partial names, names that do not match the glob
            // (matched case-insensitively), and files whose .crdownload sibling still exists.
            if (before.count(name) > 0 || partial_name(name) ||
                ::fnmatch(glob.c_str(), name.c_str(), FNM_CASEFOLD) != 0 || now.count(name + ".crdownload") > 0) {
                continue;
            }
            // Complete means unchanged over one poll: a file copied in by
            // something other than a browser may still be growing.
            auto prev = candidates.find(name);
            // A file becomes ready on the first poll where it matches its previous Seen, so at the
            // earliest about one poll after it first appears.
            if (prev != candidates.end() && prev->second.size == seen.size && prev->second.mtime == seen.mtime) {
                ready.emplace_back(name, seen);
            }
            candidates[name] = seen;
        }
        if (!ready.empty()) {
            // Ready files are sorted oldest first by mtime; "file" is the oldest, and "files"
            // holds all of them.
            std::sort(ready.begin(), ready.end(),
                      [](const auto& a, const auto& b) { return a.second.mtime < b.second.mtime; });
            json files = json::array();
            for (const auto& [name, seen] : ready) {
                files.push_back({{"path", (dir / name).string()}, {"name", name}, {"size", seen.size}});
            }
            return success({{"ok", true}, {"file", files[0]}, {"files", files}});
        }
        // On timeout the reply has exit 1 and carries the hint both in the body and as the error.
        if (Clock::now() >= deadline) {
            Reply reply;
            reply.exit = 1;
            const std::string hint = "no new file matching " + glob + " landed in " + dir.string() + " within " +
                                     seconds_text(timeout_ms) + "s";
            reply.body = {{"ok", false}, {"files", json::array()}, {"_hint", hint}};
            reply.error = hint;
            return reply;
        }
        // Sleeps no longer than the time remaining, so the last poll lands close to the deadline.
        std::this_thread::sleep_for(std::min<Clock::duration>(k_poll, deadline - Clock::now()));
    }
}

// Every source is checked before anything is written, so one bad path leaves the destination
// untouched.
Reply op_pull_file(const json& request) {
    Fields f(request);
    const std::vector<std::string> paths = f.texts("filePaths");
    const std::string save_to = f.text("saveTo");
    if (!f.problem().empty()) {
        return bad_request(f.problem());
    }
    std::vector<fs::path> sources;
    for (const std::string& text : paths) {
        const fs::path source = desktop_path(text);
        if (!allowed_desktop_path(source)) {
            return failure("refusing to pull " + source.string() + ": outside the home and Downloads folders");
        }
        if (!regular_file(source)) {
            return failure("no file " + source.string());
        }
        sources.push_back(source);
    }
    // A relative saveTo is taken under the home folder.
    const fs::path dest_dir = fs::path(save_to).is_absolute() ? fs::path(save_to) : home_dir() / save_to;
    std::error_code ec;
    fs::create_directories(dest_dir, ec);
    if (!fs::is_directory(dest_dir, ec)) {
        return failure("cannot create " + dest_dir.string());
    }
    json files = json::array();
    for (const fs::path& source : sources) {
        util::Result<std::string> bytes = read_bytes(source);
        if (!bytes) {
            return failure(bytes.error().one_line());
        }
        // Never replace a file already there (the folder may be a chip folder
        // holding the good copy); the same bytes under the same name are reused.
        fs::path dest = dest_dir / source.filename();
        if (regular_file(dest)) {
            util::Result<std::string> existing = read_bytes(dest);
            // Existing contents that differ, or cannot be read, send the copy to a free numbered
            // name; identical contents leave `dest` on the existing file.
            if (!existing || *existing != *bytes) {
                dest = free_name(dest_dir, source.filename());
            }
        }
        // Writes only when `dest` is free, so identical contents are reused without rewriting the
        // file.
        if (!regular_file(dest)) {
            if (util::Status st = util::write_file_atomic(dest, *bytes); !st) {
                return failure(st.error().one_line());
            }
        }
        files.push_back({{"path", dest.string()}, {"source", source.string()}, {"size", bytes->size()}});
    }
    return success({{"ok", true}, {"files", files}});
}

namespace {

// Builds data_home()/kestrel/delivered/<app>/<folder>; op_send_files checks both parts with
// safe_component, and the KiCad op passes fixed names.
fs::path delivered_dir(const std::string& app, const std::string& folder) {
    return data_home() / "kestrel" / "delivered" / app / folder;
}

}  // namespace

// Copies each file into the app's delivered folder under its own file name. It stops at the first
// missing file or failed copy, and copies made before that stay in place.
Reply op_send_files(const json& request) {
    Fields f(request);
    const std::string folder = f.text("destinationFolder");
    const std::vector<std::string> paths = f.texts("filePaths");
    const std::string app = f.text("targetApp");
    if (!f.problem().empty()) {
        return bad_request(f.problem());
    }
    if (!safe_component(folder) || !safe_component(app)) {
        return bad_request("\"destinationFolder\" and \"targetApp\" must be plain names");
    }
    const fs::path dir = delivered_dir(app, folder);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return failure("creating " + dir.string() + ": " + ec.message());
    }
    json destinations = json::array();
    for (const std::string& path : paths) {
        if (!regular_file(path)) {
            return failure("no file " + path);
        }
        const fs::path dest = dir / fs::path(path).filename();
        if (util::Status st = copy_atomic(path, dest); !st) {
            return failure(st.error().one_line());
        }
        destinations.push_back(dest.string());
    }
    return success({{"ok", true}, {"destinationPaths", destinations}});
}

namespace {

// KiCad's settings folder: KICAD_CONFIG_HOME when set, else the newest
// version folder under ~/.config/kicad.
std::optional<fs::path> kicad_settings_dir() {
    // A non-empty KICAD_CONFIG_HOME is returned without checking that it exists.
    if (const char* forced = std::getenv("KICAD_CONFIG_HOME"); forced != nullptr && *forced != '\0') {
        return fs::path(forced);
    }
    const fs::path root = config_home() / "kicad";
    std::optional<fs::path> best;
    std::vector<long> best_version;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_directory(e2)) {
            continue;
        }
        const std::string name = it->path().filename().string();
        std::vector<long> version;
        bool numeric = !name.empty();
        // Folder names are split on dots, and every part must be 1 to 6 digits, which also keeps
        // std::stol in range. So "8.0" becomes [8,0] while "8.0-backup" is skipped.
        for (const std::string& part : util::split(name, '.')) {
            if (part.empty() || !std::all_of(part.begin(), part.end(), ::isdigit) || part.size() > 6) {
                numeric = false;
                break;
            }
            version.push_back(std::stol(part));
        }
        // Versions compare element by element: [10,0] beats [9,0], and [8,0,1] beats [8,0].
        if (numeric && (!best || version > best_version)) {
            best = it->path();
            best_version = version;
        }
    }
    return best;
}

bool starts_like(const std::string& bytes, const std::vector<std::string>& markers) {
    // Looks only at the first 256 bytes with surrounding whitespace trimmed, so leading blank
    // lines do not hide the opening form.
    const std::string head = util::trim(bytes.substr(0, 256));
    for (const std::string& m : markers) {
        if (util::starts_with(head, m)) {
            return true;
        }
    }
    return false;
}

}  // namespace

Reply op_kicad_install_library(const json& request) {
    Fields f(request);
    const std::string name = f.text("libraryName");
    const std::string path = f.text("libraryPath");
    const std::string type = f.text("libraryType");
    if (!f.problem().empty()) {
        return bad_request(f.problem());
    }
    if (type != "symbol" && type != "footprint") {
        return bad_request("\"libraryType\" must be \"symbol\" or \"footprint\"");
    }
    if (!safe_component(name)) {
        return bad_request("\"libraryName\" must be a plain name");
    }
    const bool symbol = type == "symbol";
    util::Result<std::string> bytes = read_bytes(path);
    if (!bytes) {
        return failure(bytes.error().one_line());
    }
    // Content check: a symbol library must open with (kicad_symbol_lib, and a footprint with
    // (footprint or (module.
    if (symbol ? !starts_like(*bytes, {"(kicad_symbol_lib"}) : !starts_like(*bytes, {"(footprint", "(module"})) {
        return failure(path + " is not a KiCad " + type + " file");
    }
    std::optional<fs::path> settings = kicad_settings_dir();
    if (!settings) {
        return failure("KiCad has no settings folder under " + (config_home() / "kicad").string() +
                       " yet; start KiCad once, then deliver again");
    }

    // The library the table points at: a copy of its own, so the entry keeps
    // working whatever happens to the file it came from. A footprint library
    // is a folder.
    fs::path uri;
    if (symbol) {
        uri = delivered_dir("kicad", "symbols") / (name + ".kicad_sym");
    } else {
        uri = delivered_dir("kicad", "footprints") / (name + ".pretty");
    }
    // A symbol library is the file itself. A footprint is written into the .pretty folder under
    // its source file name: libraryName "amp" with path x/U1.kicad_mod gives
    // footprints/amp.pretty/U1.kicad_mod.
    const fs::path file = symbol ? uri : uri / fs::path(path).filename();
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (util::Status st = util::write_file_atomic(file, *bytes); !st) {
        return failure(st.error().one_line());
    }

    const std::string table_name = symbol ? "sym-lib-table" : "fp-lib-table";
    const std::string root = symbol ? "sym_lib_table" : "fp_lib_table";
    const fs::path table = *settings / table_name;
    // The settings folder stays locked from here until return, covering the read, update and write
    // of the table.
    util::Result<util::DirLock> lock = util::DirLock::acquire(*settings);
    if (!lock) {
        return failure(lock.error().one_line());
    }
    std::string text;
    if (regular_file(table)) {
        util::Result<std::string> current = read_bytes(table);
        if (!current) {
            return failure(current.error().one_line());
        }
        text = *current;
    } else {
        // A new table starts from KiCad's own default, so the standard
        // libraries stay listed beside this one.
        util::Result<std::string> seed = read_bytes(fs::path("/usr/share/kicad/template") / table_name);
        // The template is kept only when it can be read and upsert_library accepts it; otherwise
        // the table starts as a bare root form such as (sym_lib_table followed by a closing
        // parenthesis.
        text = seed && upsert_library(*seed, root, name, uri.string()) ? *seed : "(" + root + "\n)\n";
    }
    // upsert_library receives the table text with the root form, the library name and the copy's
    // path as URI; on failure the error names the table file.
    util::Result<std::string> updated = upsert_library(text, root, name, uri.string());
    if (!updated) {
        return failure(table.string() + ": " + updated.error().one_line());
    }
    if (util::Status st = util::write_file_atomic(table, *updated); !st) {
        return failure(st.error().one_line());
    }
    return success(
        {{"ok", true}, {"libraryName", name}, {"libraryType", type}, {"table", table.string()}, {"uri", uri.string()}});
}

// Checks that filePath was given, then always fails with fusion_not_connected; the file is never
// opened.
Reply op_fusion_open_lbr(const json& request) {
    Fields f(request);
    const std::string path = f.text("filePath");
    if (!f.problem().empty()) {
        return bad_request(f.problem());
    }
    return failure("Fusion 360 is not connected: it does not run on this Linux desktop", "fusion_not_connected");
}

}  // namespace velm
