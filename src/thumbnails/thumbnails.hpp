#pragma once
// Preview images of a chip: the renderer `pictor` runs once per chip and
// reports one line per image kind; then a fixed list of local steps renders
// the symbol and footprint SVGs, the extractor's proposals, alternative
// sources and the 3D icons with `velm-symbol`, `velm-footprint` and four
// Python scripts.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/process.hpp"

namespace kestrel::thumbnails {

namespace fs = std::filesystem;

struct ThumbnailReport {
    std::string mpn;
    std::vector<std::string> rendered;                        // symbol, footprint, chip3d; sorted, unique
    std::vector<std::string> skipped;                         // kinds found up to date (no renderer line fills it)
    std::vector<std::pair<std::string, std::string>> errors;  // (kind, message) in the order found
};

// What rendering needs from the world.
struct ThumbnailIo {
    // Runs a program found on PATH with standard input closed and both output
    // streams captured; fails only when it cannot be started.
    std::function<util::Result<util::ProcessResult>(const std::vector<std::string>& argv)> run;
    fs::path scripts;  // the folder holding the four preview scripts
};

// Real child processes and the scripts folder of this build.
ThumbnailIo default_io();

// The preview scripts' folder, fixed at build time: the installed data folder
// when this executable runs from the install prefix's bin folder, else the
// source tree's companions/scripts.
fs::path scripts_dir();

// `line` without terminal colour codes: ESC '[' and everything up to and
// including the first character in 0x40..0x7E (or the rest of the line).
std::string strip_colour_codes(std::string_view line);

// Adds the renderer's report lines (standard output first, then standard
// error) to `report`, and the setup error for a failed run that named none.
void read_renderer_output(const util::ProcessResult& ran, ThumbnailReport& report);

// Whether `root/mpn` exists (never for an MPN that cannot name a folder), and
// the error "library/{mpn}/ does not exist" for one that does not.
bool chip_folder_exists(const fs::path& root, const std::string& mpn);
util::Error missing_chip_error(const std::string& mpn);

// Renders one chip of the library at `root`. Fails with "library/{mpn}/ does
// not exist" when the folder is missing (or the MPN cannot name one), and with
// "running pictor once — install with `pictor install`" (the start error as its
// cause) when the renderer cannot be started. Renderer failures are only
// errors in the report.
util::Result<ThumbnailReport> render_chip_thumbnails(const fs::path& root, const std::string& mpn, bool force,
                                                     const ThumbnailIo& io);

// Renders every chip folder of the library (real folders with UTF-8 names not
// beginning with '.'), in listing order. Never fails: a chip that cannot be
// rendered gets a report holding one `setup` error.
std::vector<ThumbnailReport> render_library_thumbnails(const fs::path& root, bool force, const ThumbnailIo& io);

// The local steps for one chip folder. Every failure is silent.
void run_local_renderers(const fs::path& dir, const std::string& mpn, const ThumbnailIo& io);

// The report's lines: "  {mpn padded to 24} +kind =kind !kind" and one
// "    ERR {kind}: {message}" per error.
void print_thumbnail_report(const ThumbnailReport& report, const std::function<void(std::string_view)>& out);

// The unforced render after an import or a fetch: a warning on failure, and
// "  thumbnails: +kinds" plus the heartbeat "thumbnails ready" when anything
// was rendered. Never fails.
void thumbnail_hook(const fs::path& root, const std::string& mpn, const ThumbnailIo& io,
                    const std::function<void(std::string_view)>& out,
                    const std::function<void(const std::string& mpn, const std::string& stage)>& heartbeat);

}  // namespace kestrel::thumbnails
