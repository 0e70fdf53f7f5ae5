// `kestrel install`: deploys the skill file and the playbooks into the agent's
// skill folder under $HOME.

#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands.hpp"
#include "common/output.hpp"
#include "common/paths.hpp"
#include "store/install.hpp"

namespace kestrel::cli {

namespace fs = std::filesystem;

Status cmd_install(const InstallArgs& /*args*/) {
    // The skill folder lives in the user's home; without one nothing is written.
    std::optional<fs::path> home = home_dir();
    if (!home) {
        return util::Error("HOME not set");
    }
    fs::path skill_folder = *home / ".claude" / "skills" / "kestrel";
    if (Status st = store::create_folder(skill_folder); !st) {
        return st;
    }

    // The skill file first, so a refused SKILL.md stops before any playbook.
    std::string_view skill = store::skill_text();
    fs::path skill_path = skill_folder / "SKILL.md";
    if (Status st = store::write_document(skill_path, skill); !st) {
        return st;
    }
    ok("kestrel SKILL.md deployed to " + skill_path.string());
    line("    " + std::to_string(skill.size()) + " bytes, " + std::to_string(store::count_lines(skill)) + " lines");

    // Then every playbook in table order; the first failure ends the command.
    fs::path playbook_folder = skill_folder / "playbooks";
    if (Status st = store::create_folder(playbook_folder); !st) {
        return st;
    }
    size_t bytes = 0;
    size_t lines = 0;
    for (const store::Playbook& playbook : store::k_playbooks) {
        std::string_view text = store::playbook_text(playbook.file);
        if (Status st = store::write_document(playbook_folder / playbook.file, text); !st) {
            return st;
        }
        bytes += text.size();
        lines += store::count_lines(text);
    }
    ok(std::to_string(store::k_playbooks.size()) + " playbook(s) deployed to " + playbook_folder.string());
    line("    " + std::to_string(bytes) + " bytes, " + std::to_string(lines) + " lines across all playbooks");

    line("");
    line("Try `kestrel --help` to see commands.");
    return {};
}

}  // namespace kestrel::cli
