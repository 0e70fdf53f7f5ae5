// The `import` command: the pipeline's lines, then the follow-ups.

#include "import/import.hpp"
#include "cli/commands.hpp"
#include "cli/follow_ups.hpp"
#include "util/text.hpp"

namespace kestrel::cli {

Status cmd_import(const ImportArgs& args) {
    // Run the pipeline; its error carries the whole chain of causes.
    std::optional<import::Provenance> provenance =
        import::provenance_from_flags(args.discovery_source, args.content_origin, args.source_url);
    util::Result<import::ImportResult> result = import::import_path(args.path, args.mpn, provenance);
    if (!result) {
        return std::move(result).error();
    }

    // Say where the files went, one line per copy.
    line("imported into " + result->chip_dir.string());
    if (result->stored.empty()) {
        line("  (no recognized files found in " + args.path + ")");
    }
    for (const std::string& stored : result->stored) {
        line("  + " + stored);
    }
    // Files set aside and choices among several files for one name.
    for (const std::string& warning : result->warnings) {
        warn(warning);
    }

    // Heartbeat, validation, thumbnails and hints; none of them fails the import.
    const std::string mpn = args.mpn ? *args.mpn : result->chip_dir.filename().string();
    run_import_follow_ups(mpn, result->chip_dir, args.no_validate, "imported", default_follow_up_io());
    return {};
}

}  // namespace kestrel::cli
