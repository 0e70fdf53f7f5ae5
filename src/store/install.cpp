// The agent guidance `kestrel install` deploys into the agent's skill folder:
// the skill file and the playbooks. Documents are written in place rather than swapped in by a
// rename, so a file the user made read-only is refused instead of silently
// replaced. Nothing is ever deleted: the user's own files stay.

#include "store/install.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "util/assets.hpp"
#include "util/json_file.hpp"

namespace kestrel::store {

namespace {

constexpr std::string_view k_skill_asset = "skill/SKILL.md";
constexpr std::string_view k_playbook_assets = "skill/playbooks/";

}  // namespace

util::Status create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return util::Error(util::errno_message("creating " + folder.string(), ec.value()));
    }
    return {};
}

std::string_view skill_text() {
    return util::find_asset(k_skill_asset).value_or(std::string_view());
}

std::string_view playbook_text(std::string_view file) {
    std::string path = std::string(k_playbook_assets) + std::string(file);
    return util::find_asset(path).value_or(std::string_view());
}

size_t count_lines(std::string_view text) {
    size_t newlines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    return (text.empty() || text.back() == '\n') ? newlines : newlines + 1;
}

util::Status write_document(const fs::path& path, std::string_view text) {
    return util::write_file_in_place(path, text);
}

}  // namespace kestrel::store
