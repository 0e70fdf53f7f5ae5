#pragma once
// The inventory scan: what each chip folder holds, read from disk on every call.
//
// Nothing is cached between calls, so the listing commands, the gate, the
// heartbeat and the dashboard always see the library as it is right now. Each
// chip folder is listed once and each JSON file in it is read at most once,
// with one openat/read relative to the folder and never through a link.
// Files a writer stages before renaming them into place (util::is_staging_name),
// which a killed writer leaves behind, are never counted.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json_file.hpp"

namespace kestrel::inventory {

namespace fs = std::filesystem;

// One symbol or footprint a chip has, from one source.
struct SourceEntry {
    std::string method;    // a source slug, e.g. "snapmagic", "quarry", "vendor"
    std::string label;     // its display name, from the label table
    bool current = false;  // this is the file the chip uses now
    bool thumb = false;    // a preview image of it exists
};

// What one chip folder holds. The members are declared in the order they are
// serialised (visit_row_members).
struct ChipRow {
    std::string mpn;             // the folder name (invalid UTF-8 replaced)
    std::string vendor;          // info.json manufacturer, else the vendor prefix table, else "?"
    std::string package;         // info.json package, else "?"
    std::string family;          // info.json family, else ""
    bool fully_bundled = false;  // STEP, symbol, footprint, Altium and Fusion all present
    bool has_step = false;
    bool has_sym = false;
    bool has_mod = false;
    bool has_altium_sch = false;
    bool has_altium_pcb = false;
    bool has_altium_intlib = false;
    bool has_altium = false;  // (SchLib and PcbLib) or IntLib
    bool altium_not_available = false;
    bool has_fusion_lbr = false;
    bool fusion_not_available = false;
    bool has_pdf = false;
    std::uint64_t pdf_count = 0;  // files whose name ends with ".pdf"
    bool has_info = false;        // info.json exists, parseable or not
    bool has_thumb_symbol = false;
    bool has_thumb_footprint = false;
    bool has_thumb_chip3d = false;
    bool has_thumb_chip3d_yup = false;
    std::string inferred_up_axis = "z";
    std::string chosen_up_axis = "z";
    std::string step_source = "\u2014";
    std::uint64_t size_bytes = 0;    // sum of the regular files' sizes
    std::vector<std::string> files;  // regular file names, ascending byte order
    util::json info;                 // parsed info.json, null when absent or unparseable
    util::json stock;                // parsed stock.json, null likewise
    std::optional<std::string> authoritative_footprint_svg;
    std::optional<std::string> authoritative_footprint_svg_source;
    std::optional<std::string> validation_status;
    std::vector<std::string> validation_variants;
    util::json file_provenance;  // parsed <MPN>-file-provenance.json, null likewise
    std::vector<SourceEntry> symbol_sources;
    std::vector<SourceEntry> footprint_sources;
    util::json thumb_errors;  // parsed .thumb-errors.json, null likewise
};

// The members of a row's JSON form, in their order: calls `member(key, value)`
// once per member with the row's own field. Both writers of a row, to_json
// below and the dashboard's streaming writer, walk this one list.
template <class Visitor>
void visit_row_members(const ChipRow& row, Visitor&& member) {
    member("mpn", row.mpn);
    member("vendor", row.vendor);
    member("package", row.package);
    member("family", row.family);
    member("fully_bundled", row.fully_bundled);
    member("has_step", row.has_step);
    member("has_sym", row.has_sym);
    member("has_mod", row.has_mod);
    member("has_altium_sch", row.has_altium_sch);
    member("has_altium_pcb", row.has_altium_pcb);
    member("has_altium_intlib", row.has_altium_intlib);
    member("has_altium", row.has_altium);
    member("altium_not_available", row.altium_not_available);
    member("has_fusion_lbr", row.has_fusion_lbr);
    member("fusion_not_available", row.fusion_not_available);
    member("has_pdf", row.has_pdf);
    member("pdf_count", row.pdf_count);
    member("has_info", row.has_info);
    member("has_thumb_symbol", row.has_thumb_symbol);
    member("has_thumb_footprint", row.has_thumb_footprint);
    member("has_thumb_chip3d", row.has_thumb_chip3d);
    member("has_thumb_chip3d_yup", row.has_thumb_chip3d_yup);
    member("inferred_up_axis", row.inferred_up_axis);
    member("chosen_up_axis", row.chosen_up_axis);
    member("step_source", row.step_source);
    member("size_bytes", row.size_bytes);
    member("files", row.files);
    member("info", row.info);
    member("stock", row.stock);
    member("authoritative_footprint_svg", row.authoritative_footprint_svg);
    member("authoritative_footprint_svg_source", row.authoritative_footprint_svg_source);
    member("validation_status", row.validation_status);
    member("validation_variants", row.validation_variants);
    member("file_provenance", row.file_provenance);
    member("symbol_sources", row.symbol_sources);
    member("footprint_sources", row.footprint_sources);
    member("thumb_errors", row.thumb_errors);
}

// The whole library: rows in ascending byte order of `mpn` and their totals.
struct LibrarySummary {
    std::vector<ChipRow> chips;
    std::uint64_t total_size = 0;
    std::uint64_t fully_count = 0;  // rows with fully_bundled
    std::uint64_t stub_count = 0;   // the other rows
};

// How much of each chip a scan reads. Members a depth does not cover keep
// the values they have when their files are absent.
enum class ScanDepth {
    Presence,  // the listing only: presence flags, sizes, PDF count; no file is read, `files` stays empty
    Ladder,    // also `files`, info.json's fields and the validation status: what the ladder shows
    Full,      // every member
};

// Scans every chip folder under the library root: its folders, and its links
// to folders that resolve inside the library (links leading out of it are no
// chips). A missing root is an empty library; a listing error of the root or
// of a chip folder fails the scan with the file system's reason.
util::Result<LibrarySummary> scan_library();
util::Result<LibrarySummary> scan_library(const fs::path& root, ScanDepth depth = ScanDepth::Full);

// The same scan handed on row by row in ascending byte order of `mpn`, so the
// caller keeps only what it needs; rows are scanned ahead on a small pool of
// threads (at most one per core) with a bounded window. Stops at the first
// chip folder that cannot be listed and returns its error.
util::Status for_each_chip(const fs::path& root, ScanDepth depth, const std::function<void(ChipRow&&)>& each);

// One row of a pulled scan, with the text a render function made of it.
struct ScannedRow {
    ChipRow row;
    std::string text;
};

// The library scan pulled row by row: what a reply written while it is being
// produced uses. `render`, when given, runs on the pool for every row, and the
// row handed on then keeps only `size_bytes` and `fully_bundled`.
class LibraryRows {
public:
    using Render = std::function<void(const ChipRow&, std::string&)>;
    static util::Result<std::unique_ptr<LibraryRows>> open(const fs::path& root, ScanDepth depth, Render render = {});
    ~LibraryRows();
    LibraryRows(const LibraryRows&) = delete;
    LibraryRows& operator=(const LibraryRows&) = delete;

    std::size_t size() const;  // the number of chip folders
    // The next row; nothing after the last; the error of a chip folder that
    // cannot be listed.
    util::Result<std::optional<ScannedRow>> next();

private:
    LibraryRows();
    struct Impl;
    std::unique_ptr<Impl> m;
};

// A 64-bit key of the library's state, from the listing alone (no file read):
// the chip folders' names and, for every file the scan would count, its name,
// inode, size and change times. Any change a scan could show changes the key.
// Fails where the scan would.
util::Result<std::uint64_t> library_key(const fs::path& root);

// Scans one chip folder whose name is `mpn`. Fails only when the folder cannot
// be listed; unreadable or unparseable JSON files leave their members at defaults.
util::Result<ChipRow> scan_chip(const fs::path& dir, const std::string& mpn);

// Scans the one chip `mpn` under the library root, without listing the rest:
// nothing when the MPN cannot name a folder, names no folder, or names a link
// leading out of the library. Fails only when that folder cannot be listed.
util::Result<std::optional<ChipRow>> scan_chip(const std::string& mpn, ScanDepth depth = ScanDepth::Full);

// Whether <MPN>.step, <MPN>.kicad_mod, <MPN>.kicad_sym and <MPN>.pdf exist
// (any kind of entry). An unsafe MPN has none.
struct QuickFlags {
    bool step = false;
    bool mod = false;
    bool sym = false;
    bool pdf = false;
};
QuickFlags quick_flags(const std::string& mpn);

// Every folder under the library root with its quick flags, ascending byte
// order of name; empty when the root does not exist or cannot be listed.
struct ListedChip {
    std::string name;
    QuickFlags flags;
};
std::vector<ListedChip> list_chips();

// The card vendor for an MPN without a recorded manufacturer: the first prefix
// of the vendor table the upper-cased MPN starts with, else "?".
std::string_view vendor_for_mpn(std::string_view mpn);

// The display name of a source slug; an unknown slug is its own label.
std::string source_label(std::string_view method);

// A row, an entry and a summary as JSON objects with the members in declared
// order (optional strings as null).
util::ordered_json to_json(const SourceEntry& entry);
util::ordered_json to_json(const ChipRow& row);
util::ordered_json to_json(const LibrarySummary& summary);

}  // namespace kestrel::inventory
