#pragma once
// Bringing files from the user's desktop into the library: `refetch` opens a
// source's page for a chip, waits for a download to land in the desktop's
// Downloads folder and imports it, writing each outcome to the chip's ledger;
// `pull` copies one named desktop file across and imports it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "import/import.hpp"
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

struct RefetchIo {
    fs::path library_root;
    std::function<void(std::string_view)> out;
    std::function<void(const std::string& mpn, const std::string& stage)> heartbeat;  // failures ignored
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

struct PullRequest {
    std::string remote_path;  // a path on the user's desktop
    std::optional<std::string> mpn;
    std::optional<import::Provenance> provenance;
};

// Pulls one desktop file into the landing folder and imports it, printing
// "pulling ...", "pulled to ...". Returns the import's result; fails when the
// folder cannot be made, the pull fails or the import fails.
util::Result<import::ImportResult> pull(const PullRequest& request, const fs::path& library_root,
                                        const std::function<void(std::string_view)>& out);

}  // namespace kestrel::bridge
