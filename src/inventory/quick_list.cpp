// The quick listing behind `list` and `status`: four exact names per chip,
// any kind of entry counting, no file read.

#include "common/paths.hpp"
#include "inventory/folder.hpp"
#include "inventory/scan.hpp"
#include "library/chip.hpp"
#include "util/text.hpp"

namespace kestrel::inventory {

namespace {

// Whether any entry named `name` exists in `dir` (a link counts even when dangling).
bool entry_exists(const fs::path& dir, const std::string& name) {
    struct stat st;
    return ::lstat((dir / name).c_str(), &st) == 0;
}

QuickFlags quick_flags_in(const fs::path& dir, const std::string& mpn) {
    QuickFlags flags;
    flags.step = entry_exists(dir, mpn + ".step");
    flags.mod = entry_exists(dir, mpn + ".kicad_mod");
    flags.sym = entry_exists(dir, mpn + ".kicad_sym");
    flags.pdf = entry_exists(dir, mpn + ".pdf");
    return flags;
}

}  // namespace

QuickFlags quick_flags(const std::string& mpn) {
    if (!library::is_safe_mpn(mpn)) {
        return QuickFlags{};
    }
    return quick_flags_in(library::chip_dir(mpn), mpn);
}

std::vector<ListedChip> list_chips() {
    std::vector<ListedChip> out;
    const fs::path root = common::library_root();
    util::Result<std::string> canonical = canonical_root(root);
    if (!canonical) {
        return out;
    }
    util::Result<std::vector<std::string>> names = list_chip_folders(root, *canonical);
    if (!names) {
        return out;
    }
    out.reserve(names->size());
    for (const std::string& name : *names) {
        out.push_back(ListedChip{util::lossy_utf8(name), quick_flags_in(root / name, name)});
    }
    return out;
}

}  // namespace kestrel::inventory
