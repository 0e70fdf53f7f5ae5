// One chip folder turned into its row. The dashboard rescans the whole
// library every few seconds and keeps no cache, so this is written for speed:
// the folder is listed exactly once (one stat per entry, through the open
// folder's descriptor), every presence flag is answered from that listing, and
// only the JSON files the listing shows are opened, each read and parsed once.

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "inventory/folder.hpp"
#include "inventory/json_fields.hpp"
#include "inventory/scan.hpp"
#include "inventory/scan_in.hpp"
#include "util/text.hpp"

namespace kestrel::inventory {

using util::json;

namespace {

// Presence flags set by a file named `<MPN><suffix>`.
struct FlagFile {
    std::string_view suffix;
    bool ChipRow::*flag;
};
constexpr FlagFile k_flag_files[] = {
    {".step", &ChipRow::has_step},
    {".stp", &ChipRow::has_step},
    {".kicad_sym", &ChipRow::has_sym},
    {".kicad_mod", &ChipRow::has_mod},
    {".SchLib", &ChipRow::has_altium_sch},
    {".PcbLib", &ChipRow::has_altium_pcb},
    {".IntLib", &ChipRow::has_altium_intlib},
    {".lbr", &ChipRow::has_fusion_lbr},
    {".pdf", &ChipRow::has_pdf},
    {"-datasheet.pdf", &ChipRow::has_pdf},
    {"-symbol.svg", &ChipRow::has_thumb_symbol},
    {"-footprint.svg", &ChipRow::has_thumb_footprint},
    {"-3d-iso.png", &ChipRow::has_thumb_chip3d},
    {"-3d-iso-yup.png", &ChipRow::has_thumb_chip3d_yup},
};

// The JSON files a scan reads; the first two have fixed names, the others are
// `<MPN><suffix>`.
enum JsonSlot { k_info, k_stock, k_thumb_errors, k_thumbs, k_extraction, k_validation, k_provenance, k_slot_count };
struct JsonFile {
    std::string_view name;
    bool mpn_prefixed;
    JsonSlot slot;
};
constexpr JsonFile k_json_files[] = {
    {"info.json", false, k_info},
    {"stock.json", false, k_stock},
    {".thumb-errors.json", false, k_thumb_errors},
    {"-thumbs.json", true, k_thumbs},
    {"-extraction.result.json", true, k_extraction},
    {"-validation-status.json", true, k_validation},
    {"-file-provenance.json", true, k_provenance},
};

// The two kinds of source list a row carries.
struct SourceKind {
    std::string_view kind;  // "symbol" or "footprint"
    std::string_view ext;   // the KiCad file extension of the kind
    std::vector<SourceEntry> ChipRow::*list;
};
constexpr SourceKind k_source_kinds[] = {
    {"symbol", "kicad_sym", &ChipRow::symbol_sources},
    {"footprint", "kicad_mod", &ChipRow::footprint_sources},
};

// The symbol or footprint entries of one kind.
std::vector<SourceEntry> build_sources(const SourceKind& kind, const std::string& mpn,
                                       const std::vector<FileEntry>& files, const Names& names, const json& info,
                                       const json& provenance) {
    std::vector<SourceEntry> out;
    const std::string kind_s(kind.kind);
    const std::string ext(kind.ext);
    const std::string current_file = mpn + "." + ext;
    const bool has_current = names.has(current_file);

    // The file the chip uses now, and where it came from.
    if (has_current) {
        std::string method = "vendor";
        const json* entry = object_at(provenance, current_file);
        const std::string* origin = entry ? string_at(*entry, "content_origin") : nullptr;
        const std::string* discovery = entry ? string_at(*entry, "discovery_source") : nullptr;
        const json* of_record = object_at(info, "source_of_record");
        const std::string* recorded = of_record ? string_at(*of_record, kind_s) : nullptr;
        if (origin != nullptr) {
            method = *origin;
        } else if (discovery != nullptr) {
            method = *discovery;
        } else if (recorded != nullptr) {
            method = *recorded;
        }
        out.push_back(SourceEntry{method, source_label(method), true, names.has(mpn + "-" + kind_s + ".svg")});
    }

    // The datasheet extraction, when it produced a preview.
    if (names.has(mpn + "-" + kind_s + ".extracted.json") && names.has(mpn + "-" + kind_s + ".quarry.svg")) {
        out.push_back(SourceEntry{"quarry", source_label("quarry"), !has_current, true});
    }

    // Per-origin copies `<MPN>.<method>.<ext>`, in byte order of file name.
    const std::string prefix = mpn + ".";
    const std::string suffix = "." + ext;
    for (const FileEntry& file : files) {
        const std::string& name = file.name;
        if (name.size() <= prefix.size() + suffix.size() || !util::starts_with(name, prefix) ||
            !util::ends_with(name, suffix)) {
            continue;
        }
        std::string method = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (method.empty() || method.find('.') != std::string::npos || method == "extracted") {
            continue;
        }
        bool known = std::any_of(out.begin(), out.end(), [&](const SourceEntry& e) { return e.method == method; });
        if (known) {
            continue;
        }
        bool thumb = names.has(mpn + "-" + kind_s + "." + method + ".svg");
        out.push_back(SourceEntry{method, source_label(method), false, thumb});
    }
    return out;
}

}  // namespace

util::Result<ChipRow> scan_chip_in(util::UniqueFd folder, const fs::path& shown, const std::string& mpn,
                                   ScanDepth depth) {
    DIR* opened = ::fdopendir(folder.get());
    if (opened == nullptr) {
        return util::Error(util::errno_message("listing " + shown.string(), errno));
    }
    folder.release();  // the folder stream owns it now
    DirStream stream(opened);

    // One listing: the regular files and their sizes, with the JSON files the
    // depth reads already open.
    auto wanted = [depth](JsonSlot slot) {
        return depth == ScanDepth::Full || (depth == ScanDepth::Ladder && (slot == k_info || slot == k_validation));
    };
    auto read_later = [&](std::string_view name) {
        const bool mpn_named = util::starts_with(name, mpn);
        const std::string_view rest = mpn_named ? name.substr(mpn.size()) : std::string_view();
        return std::any_of(std::begin(k_json_files), std::end(k_json_files), [&](const JsonFile& jf) {
            return wanted(jf.slot) && (jf.mpn_prefixed ? mpn_named && rest == jf.name : name == jf.name);
        });
    };
    util::Result<std::vector<FileEntry>> listed =
        list_files(stream, shown, depth == ScanDepth::Presence ? std::function<bool(std::string_view)>() : read_later);
    if (!listed) {
        return std::move(listed).error();
    }
    const std::vector<FileEntry>& files = *listed;
    const Names names(files);
    const bool list_names = depth != ScanDepth::Presence;

    ChipRow row;
    row.mpn = util::lossy_utf8(mpn);
    if (list_names) {
        row.files.reserve(files.size());
    }

    // Presence flags, sizes and the JSON files to read, all from the listing.
    std::array<const FileEntry*, k_slot_count> json_files{};
    for (const FileEntry& file : files) {
        row.size_bytes += file.size;
        if (list_names) {
            row.files.push_back(util::lossy_utf8(file.name));
        }
        if (util::ends_with(file.name, ".pdf")) {
            ++row.pdf_count;
        }
        const bool mpn_named = util::starts_with(file.name, mpn);
        const std::string_view rest = mpn_named ? std::string_view(file.name).substr(mpn.size()) : std::string_view();
        if (mpn_named) {
            for (const FlagFile& flag : k_flag_files) {
                if (rest == flag.suffix) {
                    row.*(flag.flag) = true;
                }
            }
        }
        for (const JsonFile& jf : k_json_files) {
            if (jf.mpn_prefixed ? (mpn_named && rest == jf.name) : file.name == jf.name) {
                json_files[jf.slot] = &file;
            }
        }
    }
    row.has_info = json_files[k_info] != nullptr;
    row.has_altium = (row.has_altium_sch && row.has_altium_pcb) || row.has_altium_intlib;
    row.fully_bundled = row.has_step && row.has_sym && row.has_mod && row.has_altium && row.has_fusion_lbr;

    // Each JSON file the listing shows and the depth asks for, read and parsed once.
    std::array<json, k_slot_count> docs;
    for (size_t slot = 0; slot < k_slot_count; ++slot) {
        if (json_files[slot] != nullptr && wanted(static_cast<JsonSlot>(slot))) {
            docs[slot] = parse_entry(stream.fd(), *json_files[slot]);
        }
    }

    // The record's fields.
    const json& info = docs[k_info];
    const std::string* manufacturer = string_at(info, "manufacturer");
    row.vendor = manufacturer ? *manufacturer : std::string(vendor_for_mpn(mpn));
    const std::string* package = string_at(info, "package");
    row.package = package ? *package : "?";
    const std::string* family = string_at(info, "family");
    row.family = family ? *family : "";
    const std::string* step_source = string_at(info, "step_source");
    row.step_source = step_source ? *step_source : "\u2014";
    const std::string* altium = string_at(info, "altium_source");
    row.altium_not_available = altium && *altium == "not_available";
    const std::string* fusion = string_at(info, "fusion_source");
    row.fusion_not_available = fusion && *fusion == "not_available";

    // Preview orientation: the renderer's guess, overridden by the user's choice.
    const json* thumbnails = object_at(docs[k_thumbs], "thumbnails");
    const json* three_d = thumbnails ? object_at(*thumbnails, "threeD") : nullptr;
    const std::string* inferred = three_d ? string_at(*three_d, "inferredSourceUpAxis") : nullptr;
    row.inferred_up_axis = inferred ? *inferred : "z";
    const std::string* chosen = string_at(info, "chosen_up_axis");
    row.chosen_up_axis = chosen ? *chosen : row.inferred_up_axis;

    // Extraction and validation results.
    if (const json* outputs = object_at(docs[k_extraction], "outputs")) {
        if (const std::string* svg = string_at(*outputs, "footprint_svg")) {
            row.authoritative_footprint_svg = final_component(*svg);
        }
        if (const std::string* svg_source = string_at(*outputs, "footprint_svg_source")) {
            row.authoritative_footprint_svg_source = *svg_source;
        }
    }
    const json& validation = docs[k_validation];
    if (const std::string* status = string_at(validation, "arbiter_status")) {
        row.validation_status = *status;
    }
    if (validation.is_object()) {
        auto variants = validation.find("variants");
        if (variants != validation.end() && variants->is_array()) {
            for (const json& variant : *variants) {
                if (const std::string* kind = string_at(variant, "kind")) {
                    row.validation_variants.push_back(*kind);
                }
            }
        }
    }

    // Symbol and footprint sources.
    if (depth != ScanDepth::Full) {
        return row;
    }
    for (const SourceKind& kind : k_source_kinds) {
        row.*(kind.list) = build_sources(kind, mpn, files, names, info, docs[k_provenance]);
    }

    row.info = std::move(docs[k_info]);
    row.stock = std::move(docs[k_stock]);
    row.file_provenance = std::move(docs[k_provenance]);
    row.thumb_errors = std::move(docs[k_thumb_errors]);
    return row;
}

util::Result<ChipRow> scan_chip(const fs::path& dir, const std::string& mpn) {
    util::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return util::Error(util::errno_message("listing " + dir.string(), errno));
    }
    return scan_chip_in(std::move(folder), dir, mpn, ScanDepth::Full);
}

}  // namespace kestrel::inventory
