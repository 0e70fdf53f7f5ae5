// Thumbnail rendering. The renderer's report lines are the only output looked
// at; the local steps are fire-and-forget, judged (where at all) by whether
// their output file exists afterwards.

#include "thumbnails/thumbnails.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "bridge/text.hpp"
#include "library/chip.hpp"
#include "util/json_file.hpp"
#include "util/text.hpp"

#ifndef KESTREL_SCRIPTS_BUILD_DIR
// Default script and install folders when the build does not define them; scripts_dir picks
// between the first two by whether the executable runs from the third.
#define KESTREL_SCRIPTS_BUILD_DIR "companions/scripts"
#endif
#ifndef KESTREL_SCRIPTS_INSTALL_DIR
#define KESTREL_SCRIPTS_INSTALL_DIR "/usr/local/share/kestrel/scripts"
#endif
#ifndef KESTREL_INSTALL_BIN_DIR
#define KESTREL_INSTALL_BIN_DIR "/usr/local/bin"
#endif

namespace kestrel::thumbnails {

namespace {

// Short kind names of the renderer's lines, and the kinds they stand for.
struct KindWord {
    std::string_view word;
    std::string_view kind;
};
// Tried in order; the first word that prefixes a line decides it, and no later word is tried.
constexpr KindWord k_kind_words[] = {{"sym", "symbol"}, {"fp", "footprint"}, {"3d", "chip3d"}};

// The view image the 3D icon is made from, by up axis (exact comparison).
struct ViewRow {
    std::string_view up;
    std::string_view suffix;
};
// Both the signed axis and the long spelling map to one image; any other value, including the
// default "z", gets "-3d-iso.png" from view_image_suffix.
constexpr ViewRow k_view_images[] = {
    {"x", "-3d-iso-xup.png"},       {"xup", "-3d-iso-xup.png"},     {"y", "-3d-iso-yup.png"},
    {"yup", "-3d-iso-yup.png"},     {"-x", "-3d-iso-xdown.png"},    {"xdown", "-3d-iso-xdown.png"},
    {"-y", "-3d-iso-ydown.png"},    {"ydown", "-3d-iso-ydown.png"}, {"-z", "-3d-iso-zdown.png"},
    {"zdown", "-3d-iso-zdown.png"},
};

// Alternative source files and the renderer of each.
struct AltRow {
    std::string_view extension;
    std::string_view program;
    std::string_view kind;
};
// A file named <mpn>.<method>.<extension> is previewed with the row's program by
// alternative_sources.
constexpr AltRow k_alt_rows[] = {{"kicad_sym", "velm-symbol", "symbol"}, {"kicad_mod", "velm-footprint", "footprint"}};

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Splits at LF, dropping a CR before it; a last line without LF counts, an
// empty tail after the last LF does not.
std::vector<std::string> split_lines(const std::string& text) {
    // For example "a\r\nb\n" gives ["a", "b"] and "a\n\nb" gives ["a", "", "b"]; a CR is removed
    // only before an LF, so an unterminated last line keeps one.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') {
            --stop;
        }
        lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

void read_line(const std::string& raw, ThumbnailReport& report) {
    // Colour codes are removed first so the prefixes also match coloured output.
    const std::string text = strip_colour_codes(raw);
    if (util::starts_with(text, "OK: ")) {
        std::string_view rest = std::string_view(text).substr(4);
        for (const KindWord& k : k_kind_words) {
            if (!util::starts_with(rest, k.word)) {
                continue;
            }
            std::string_view after = rest.substr(k.word.size());
            // A kind counts only when its word is followed by a space, tab or arrow: "OK: fp →
            // x.svg" records footprint, while "OK: symbol" records nothing because "sym" matches
            // first and is followed by "b".
            if (util::starts_with(after, " ") || util::starts_with(after, "\t") || util::starts_with(after, "\u2192")) {
                report.rendered.emplace_back(k.kind);
            }
            return;
        }
        return;
    }
    if (util::starts_with(text, "ERROR: ")) {
        std::string_view rest = std::string_view(text).substr(7);
        // Text starting with no kind word is filed as "render"; the message keeps the kind word,
        // so "ERROR: fp no pads" gives ("footprint", "fp no pads").
        std::string kind = "render";
        for (const KindWord& k : k_kind_words) {
            if (util::starts_with(rest, k.word)) {
                kind = k.kind;
                break;
            }
        }
        report.errors.emplace_back(kind, util::trim(rest));
    }
}

std::string chosen_up_axis(const fs::path& dir) {
    util::JsonRead info = util::read_json(dir / "info.json");
    // Gives "z" when info.json is missing, not an object, or has no string chosen_up_axis.
    if (std::optional<std::string> up = library::string_field(info.value, "chosen_up_axis"); info.is_object() && up) {
        return *up;
    }
    return "z";
}

std::optional<std::string> variant_marking(const fs::path& dir) {
    util::JsonRead info = util::read_json(dir / "info.json");
    std::optional<std::string> marking;
    if (info.is_object()) {
        marking = library::string_field(info.value, "variant_marking");
    }
    // An empty marking counts as none, so no empty argument reaches the scripts.
    if (marking && marking->empty()) {
        return std::nullopt;
    }
    return marking;
}

std::string view_image_suffix(const std::string& up) {
    for (const ViewRow& row : k_view_images) {
        if (row.up == up) {
            return std::string(row.suffix);
        }
    }
    return "-3d-iso.png";
}

// Runs a local step; true when it started and exited 0.
bool step(const ThumbnailIo& io, const std::vector<std::string>& argv) {
    // False both when the program cannot start and when it exits non-zero; callers mostly discard
    // it and judge by the files left on disk.
    util::Result<util::ProcessResult> ran = io.run(argv);
    return ran.ok() && ran->success();
}

void named_chip(const fs::path& dir, const std::string& mpn, const std::string& up, const ThumbnailIo& io) {
    // Only a Y or Z up axis goes on, case-insensitively with an optional + or up suffix: "+Y"
    // gives letter y, while "x" or "-z" skip the named chip.
    const std::string lower = util::to_lower(up);
    std::string letter;
    if (lower == "y" || lower == "+y" || lower == "yup") {
        letter = "y";
    } else if (lower == "z" || lower == "+z" || lower == "zup") {
        letter = "z";
    } else {
        return;
    }
    const std::string d = dir.string() + "/";
    // The named chip is made once and never refreshed.
    if (is_file(d + mpn + "-3d-iso-named-icon.png")) {
        return;
    }
    const std::optional<std::string> marking = variant_marking(dir);
    const std::string scripts = io.scripts.string() + "/";
    const std::string step_file = d + mpn + ".step";
    const std::string named_step = d + mpn + "-named.step";
    const std::string named_png = d + mpn + "-3d-iso-named.png";

    std::vector<std::string> name_on_chip = {"python3", scripts + "occt-name-on-chip.py", step_file, letter, mpn,
                                             named_step};
    if (marking) {
        name_on_chip.push_back(*marking);
    }
    // Nothing else runs unless the name-on-chip script succeeded, since the render reads its named
    // STEP output.
    if (!step(io, name_on_chip)) {
        return;
    }
    (void)step(io, {"xvfb-run", "-a", "python3", scripts + "render-iso.py", named_step, named_png, up});
    // The render runs under xvfb-run and is judged only by whether its PNG appeared; the icon is
    // cut from it only then.
    if (is_file(named_png)) {
        (void)step(io, {"python3", scripts + "occt-iso.py", named_png, d + mpn + "-3d-iso-named-icon.png"});
    }
    // The outline reads the original STEP, adds a -named suffix and the part number as label, and
    // the marking as a second line when present.
    std::vector<std::string> outline = {
        "python3", scripts + "occt-outline.py", step_file, dir.string(), mpn, up, "--suffix", "-named", "--name", mpn};
    if (marking) {
        outline.push_back("--line2");
        outline.push_back(*marking);
    }
    (void)step(io, outline);
}

// For part LM358, LM358.ti.kicad_sym becomes LM358-symbol.ti.svg, while LM358.kicad_sym and
// LM358.a.b.kicad_sym are skipped. A listing error ends the scan quietly.
void alternative_sources(const fs::path& dir, const std::string& mpn, const ThumbnailIo& io) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const fs::path entry = it->path();
        const std::string name = bridge::lossy_utf8(entry.filename().string());
        for (const AltRow& row : k_alt_rows) {
            const std::string ext = "." + std::string(row.extension);
            const std::string head = mpn + ".";
            // The length check keeps head and extension from overlapping before substr takes the
            // middle.
            if (name == mpn + ext || !util::starts_with(name, head) || !util::ends_with(name, ext) ||
                name.size() < head.size() + ext.size()) {
                continue;
            }
            const std::string method = name.substr(head.size(), name.size() - head.size() - ext.size());
            if (method.empty() || method.find('.') != std::string::npos) {
                continue;
            }
            const fs::path output = dir / (mpn + "-" + std::string(row.kind) + "." + method + ".svg");
            std::error_code exists_ec;
            if (fs::exists(output, exists_ec)) {
                continue;  // such a preview is made once
            }
            (void)step(io,
                       {std::string(row.program), "render", "--file", (dir / name).string(), "--out", output.string()});
        }
    }
}

bool runs_installed() {
    char buf[4096];
    // readlink does not terminate its text, so the returned length n builds the string.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return false;
    }
    std::error_code ec;
    const fs::path exe_dir = fs::path(std::string(buf, static_cast<size_t>(n))).parent_path();
    const fs::path bin_dir = fs::weakly_canonical(KESTREL_INSTALL_BIN_DIR, ec);
    // True only when both folders canonicalise without error and match; any failure gives false,
    // so the build-tree scripts are used.
    return !ec && fs::weakly_canonical(exe_dir, ec) == bin_dir && !ec;
}

}  // namespace

fs::path scripts_dir() {
    return runs_installed() ? fs::path(KESTREL_SCRIPTS_INSTALL_DIR) : fs::path(KESTREL_SCRIPTS_BUILD_DIR);
}

// The scripts folder is resolved once, when the io is built.
ThumbnailIo default_io() {
    ThumbnailIo io;
    io.run = [](const std::vector<std::string>& argv) { return util::run(argv); };
    io.scripts = scripts_dir();
    return io;
}

// Removes ANSI control sequences: ESC [ then bytes up to the first in 0x40 to 0x7E, which ends the
// sequence, so "\x1b[32mOK" becomes "OK". An ESC not followed by [ is kept; an unterminated
// sequence drops the rest of the line.
std::string strip_colour_codes(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            size_t j = i + 2;
            while (j < line.size() && !(line[j] >= 0x40 && line[j] <= 0x7E)) {
                ++j;
            }
            i = j;  // past the final character, or the end of the line
            continue;
        }
        out.push_back(line[i]);
    }
    return out;
}

void read_renderer_output(const util::ProcessResult& ran, ThumbnailReport& report) {
    const std::string out = bridge::lossy_utf8(ran.out);
    const std::string err = bridge::lossy_utf8(ran.err);
    // Counting first lets a failed exit be reported only when the renderer printed no ERROR lines
    // of its own.
    const size_t errors_before = report.errors.size();
    for (const std::string& l : split_lines(out)) {
        read_line(l, report);
    }
    for (const std::string& l : split_lines(err)) {
        read_line(l, report);
    }
    if (!ran.success() && report.errors.size() == errors_before) {
        // The code reads "Some(2)" for exit status 2 and "None" when a signal ended the process,
        // followed by the trimmed stderr.
        const std::string code = ran.signalled ? "None" : "Some(" + std::to_string(ran.exit_code) + ")";
        report.errors.emplace_back("setup", "pictor exited " + code + ": " + util::trim(err));
    }
    // Sorting then unique makes a kind reported twice, or on both streams, appear once: ["symbol",
    // "footprint", "symbol"] becomes ["footprint", "symbol"].
    std::sort(report.rendered.begin(), report.rendered.end());
    report.rendered.erase(std::unique(report.rendered.begin(), report.rendered.end()), report.rendered.end());
}

bool chip_folder_exists(const fs::path& root, const std::string& mpn) {
    if (!library::is_safe_mpn(mpn)) {
        return false;
    }
    std::error_code ec;
    (void)fs::status(root / mpn, ec);
    return !ec;
}

util::Error missing_chip_error(const std::string& mpn) {
    return util::Error("library/" + mpn + "/ does not exist");
}

util::Result<ThumbnailReport> render_chip_thumbnails(const fs::path& root, const std::string& mpn, bool force,
                                                     const ThumbnailIo& io) {
    if (!chip_folder_exists(root, mpn)) {
        return missing_chip_error(mpn);
    }
    const fs::path dir = root / mpn;

    // A forced run leaves its marker for the renderer; a failure to write it is not fatal.
    if (force) {
        // The marker is created empty or truncated; only a successful open is closed, and a failed
        // one is otherwise ignored.
        int fd = ::open((dir / ".thumb-pending").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // The renderer, then its report lines.
    util::Result<util::ProcessResult> ran = io.run({"pictor", "once", mpn});
    if (!ran) {
        // Only a failure to start pictor is an error here; a non-zero exit is recorded in the
        // report instead.
        return std::move(ran).error().context("running pictor once \u2014 install with `pictor install`");
    }
    ThumbnailReport report;
    report.mpn = mpn;
    read_renderer_output(*ran, report);

    // Local renderers run whatever pictor reported, and their outcomes never reach the report.
    run_local_renderers(dir, mpn, io);
    return report;
}

std::vector<ThumbnailReport> render_library_thumbnails(const fs::path& root, bool force, const ThumbnailIo& io) {
    // Collect the names first: rendering writes into the folders being listed.
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) {
        return {};
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        std::error_code type_ec;
        // symlink_status keeps links to folders out; hidden names and names that are not valid
        // UTF-8 are skipped below.
        const fs::file_status st = it->symlink_status(type_ec);
        if (type_ec || !fs::is_directory(st)) {
            continue;  // unreadable, or not a real folder (a link is not followed)
        }
        const std::string name = it->path().filename().string();
        if (!util::valid_utf8(name) || util::starts_with(name, ".")) {
            continue;
        }
        names.push_back(name);
    }
    std::vector<ThumbnailReport> reports;
    // Each collected name gets exactly one report, in listing order; a chip that fails before
    // rendering becomes a report with one "setup" error.
    for (const std::string& name : names) {
        util::Result<ThumbnailReport> report = render_chip_thumbnails(root, name, force, io);
        if (report) {
            reports.push_back(std::move(report).value());
        } else {
            reports.push_back(ThumbnailReport{name, {}, {}, {{"setup", report.error().message}}});
        }
    }
    return reports;
}

// Each step runs only when its input file exists and overwrites its output on every call, except
// the named chip and alternative previews, which are made once.
void run_local_renderers(const fs::path& dir, const std::string& mpn, const ThumbnailIo& io) {
    const std::string d = dir.string() + "/";
    const std::string scripts = io.scripts.string() + "/";

    // Symbol and footprint, on every call whatever the files' ages.
    if (is_file(d + mpn + ".kicad_sym")) {
        (void)step(io, {"velm-symbol", "render", "--file", d + mpn + ".kicad_sym", "--out", d + mpn + "-symbol.svg"});
    }
    if (is_file(d + mpn + ".kicad_mod")) {
        (void)step(io,
                   {"velm-footprint", "render", "--file", d + mpn + ".kicad_mod", "--out", d + mpn + "-footprint.svg"});
    }
    // The extractor's proposals.
    if (is_file(d + mpn + "-symbol.extracted.json")) {
        (void)step(io, {"velm-symbol", "render-quarry", "--file", d + mpn + "-symbol.extracted.json", "--out",
                        d + mpn + "-symbol.quarry.svg"});
    }
    if (is_file(d + mpn + "-footprint.extracted.json")) {
        (void)step(io, {"velm-footprint", "render-quarry", "--file", d + mpn + "-footprint.extracted.json", "--out",
                        d + mpn + "-footprint.quarry.svg"});
    }
    // The 3D outline and icon, then the named chip.
    const std::string step_file = d + mpn + ".step";
    // The up axis from info.json steers the outline, the view image chosen and the named chip; the
    // icon is made only when that view image exists.
    if (is_file(step_file)) {
        const std::string up = chosen_up_axis(dir);
        (void)step(io, {"python3", scripts + "occt-outline.py", step_file, dir.string(), mpn, up});
        const std::string view = d + mpn + view_image_suffix(up);
        if (is_file(view)) {
            (void)step(io, {"python3", scripts + "occt-iso.py", view, d + mpn + "-3d-iso-icon.png"});
        }
        named_chip(dir, mpn, up, io);
    }
    // Previews of alternative source files.
    alternative_sources(dir, mpn, io);
}

// Prints the part number padded to 24 columns, then +kind, =kind and !kind items such as
// "+footprint +symbol !render", then one ERR line per error with its message.
void print_thumbnail_report(const ThumbnailReport& report, const std::function<void(std::string_view)>& out) {
    std::vector<std::string> items;
    for (const std::string& kind : report.rendered) {
        items.push_back("+" + kind);
    }
    for (const std::string& kind : report.skipped) {
        items.push_back("=" + kind);
    }
    for (const auto& [kind, message] : report.errors) {
        items.push_back("!" + kind);
    }
    out("  " + util::pad_right(report.mpn, 24) + " " + util::join(items, " "));
    for (const auto& [kind, message] : report.errors) {
        out("    ERR " + kind + ": " + message);
    }
}

void thumbnail_hook(const fs::path& root, const std::string& mpn, const ThumbnailIo& io,
                    const std::function<void(std::string_view)>& out,
                    const std::function<void(const std::string& mpn, const std::string& stage)>& heartbeat) {
    // Never forced. A setup failure prints a WARN line; a run that rendered nothing prints nothing
    // and its errors are not shown; only a run that rendered something prints its kinds and sends
    // the "thumbnails ready" heartbeat.
    util::Result<ThumbnailReport> report = render_chip_thumbnails(root, mpn, false, io);
    if (!report) {
        out("WARN: thumbnail render failed for " + mpn + ": " + report.error().message);
        return;
    }
    if (report->rendered.empty()) {
        return;
    }
    out("  thumbnails: +" + util::join(report->rendered, " +"));
    heartbeat(mpn, "thumbnails ready");
}

}  // namespace kestrel::thumbnails
