#pragma once
// Bringing files from the user's desktop into the library: `refetch` opens a
// source's page for a chip, waits for a download to land in the desktop's
// Downloads folder and imports it (through the importer it is given), writing
// each outcome to the chip's ledger; `pull` copies one named desktop file
// across for the caller to import.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace kestrel::bridge {

namespace fs = std::filesystem;

struct RefetchRequest {
    std::string mpn;
    std::string format;  // kicad_sym, kicad_mod, eagle, step, pdf, all, or anything else
    std::string source;  // a ladder slug or one of its other names, any case
    bool url_only = false;
    std::uint64_t timeout_seconds = 180;
};

// A `--source` resolved for one MPN: its ladder rung and the page to open.
struct ResolvedSource {
    size_t ladder_index = 0;
    std::string slug;
    std::string url;
};

struct RefetchIo {
    fs::path library_root;
    std::function<void(std::string_view)> out;
    std::function<void(const std::string& mpn, const std::string& stage)> heartbeat;  // failures ignored
    // The source's rung and page, or the error naming why there is none.
    std::function<util::Result<ResolvedSource>(const std::string& source, const std::string& mpn)> resolve;
    // Imports a pulled file for the MPN; returns how many files it placed.
    std::function<util::Result<size_t>(const std::string& local_path, const std::string& mpn)> import_file;
};

// The file pattern watched for a format: pdf *.pdf, step *.step, the KiCad,
// EAGLE and `all` bundles *.zip, anything else *.
std::string download_pattern(std::string_view format);

// Runs one re-fetch. The ledger entry of a failed window or a missed download
// is written before the error is returned; see the command's help for the
// steps. Returns the error of the first step that fails.
util::Status refetch(const RefetchRequest& request, const RefetchIo& io);

// `incoming` beside the library root; /tmp for a root without a parent
// (the file-system root, or an empty path).
fs::path landing_folder(const fs::path& library_root);

// Pulls one desktop file into the landing folder (made when missing),
// printing "pulling {remote} → {folder}" and "pulled to {local}". Returns the
// local path; fails when the folder cannot be made or is not UTF-8 text, or
// the pull fails.
util::Result<std::string> pull_to_landing(const std::string& remote_path, const fs::path& library_root,
                                          const std::function<void(std::string_view)>& out);

}  // namespace kestrel::bridge
