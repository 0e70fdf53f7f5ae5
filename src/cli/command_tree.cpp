// Builds the parser from the command declarations, parses argv before anything else
// is touched, and hands the parsed arguments of the one selected command to its
// handler. Exit statuses: 0 success/help/version, 1 handler error, 2 command line.

#include "cli/command_tree.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/binding.hpp"
#include "cli/commands.hpp"
#include "common/report.hpp"
#include "util/text.hpp"

namespace kestrel::cli {

namespace {

// Used in the version string, as the prefix of every help header and in usage lines.
constexpr const char* k_name = "kestrel";
// The build's project version.
constexpr const char* k_version = KESTREL_VERSION;
constexpr const char* k_about = "Download manufacturer STEP/footprint/datasheet bundles via skiff";
// Appended to refetch's description only while its long help is rendered.
constexpr const char* k_refetch_details =
    "Sources accepted (canonical slugs): manufacturer, snapmagic, mouser, digikey, arrow, cse_ul, lcsc. "
    "Formats accepted: kicad_sym, kicad_mod, eagle, step, all.";

// True only for a non-empty run of ASCII digits, so signs, spaces and "0x" prefixes are all
// refused.
bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// Builds a CLI11 validator in which an empty returned string means "accepted". With max 255, "007"
// passes, while "256" and "-1" fail.
CLI::Validator number_validator(std::uint64_t max) {
    return CLI::Validator(
        [max](std::string& value) -> std::string {
            const std::string range = "a whole number from 0 to " + std::to_string(max);
            // More than 20 digits cannot fit in 64 bits, so the value is refused before stoull is
            // tried.
            if (!all_digits(value) || value.size() > 20) {
                return "expected " + range + ", got '" + value + "'";
            }
            try {
                // A 20-digit value above the 64-bit range makes stoull throw out_of_range; that
                // falls through to the same error as a value over max.
                if (std::stoull(value) <= max) {
                    return {};
                }
            } catch (const std::out_of_range&) {
            }
            return "expected " + range + ", got '" + value + "'";
        },
        "");
}

// The parent path must already be registered, or m_nodes.at throws. For "project add", the parent
// is the "project" node and the new child is named "add".
CLI::App* Tree::add_node(const std::string& path, const char* about) {
    const size_t space = path.rfind(' ');
    CLI::App* parent = space == std::string::npos ? &m_app : m_nodes.at(path.substr(0, space));
    const std::string name = space == std::string::npos ? path : path.substr(space + 1);
    CLI::App* node = parent->add_subcommand(name, about);
    // Each node takes at most one child, which is what lets selected follow a single branch.
    node->require_subcommand(0, 1);
    m_nodes[path] = node;
    return node;
}

namespace {

// Builds the whole tree on `app`.
void build(CLI::App& app, Tree& tree, bool& refetch_long_help) {
    app.require_subcommand(0, 1);
    app.set_version_flag("-V,--version", std::string(k_name) + " " + k_version, "Print version");
    app.set_help_flag("-h,--help", "Print help");
    declare_commands(tree);
    // `refetch --help` shows the long description; `-h` the one-line about text.
    CLI::App* refetch = tree.node("refetch");
    // Short -h keeps the default one-line help; --help becomes a separate flag that records the
    // request and then raises the same help exception.
    refetch->set_help_flag("-h", "Print help (see more with '--help')");
    refetch->add_flag_callback(
        "--help",
        [&refetch_long_help]() {
            refetch_long_help = true;
            // Caught in run_command_line, which reads the recorded flag to choose the long text.
            throw CLI::CallForHelp();
        },
        "Print help");
}

// The deepest command the parser selected, with its path.
std::pair<CLI::App*, std::string> selected(CLI::App& app) {
    // Follows the first parsed subcommand at each level; since a level allows at most one, this is
    // the chosen one. For "kestrel dashboard ensure", it yields the ensure node and the path
    // "dashboard ensure".
    CLI::App* node = &app;
    std::string path;
    for (;;) {
        std::vector<CLI::App*> subs = node->get_subcommands();
        if (subs.empty()) {
            return {node, path};
        }
        node = subs.front();
        path += (path.empty() ? "" : " ") + node->get_name();
    }
}

// For the path "dashboard ensure", the header prefix is "kestrel dashboard". The root app has no
// parent, so it renders with its own name.
std::string help_of(CLI::App* node, const std::string& path) {
    std::string prev = k_name;
    const size_t space = path.rfind(' ');
    if (space != std::string::npos) {
        prev += " " + path.substr(0, space);
    }
    return node->get_parent() == nullptr ? node->help() : node->help(prev);
}

// Renders refetch's help with the details appended, then restores the short description so later
// help output stays unchanged.
std::string refetch_long_help_text(CLI::App* refetch) {
    const std::string about = refetch->get_description();
    refetch->description(about + ".\n\n" + k_refetch_details);
    std::string text = refetch->help(k_name);
    refetch->description(about);
    return text;
}

// Adds a trailing newline only when one is missing, and flushes so stdout and stderr lines appear
// in the order they were written.
void write(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    if (!text.empty() && text.back() != '\n') {
        std::fputc('\n', stream);
    }
    std::fflush(stream);
}

// Shows the usage of the deepest command reached before the failure, which is command-line exit
// status 2.
int usage_error(CLI::App& app, const std::string& message) {
    auto [node, path] = selected(app);
    CLI::Formatter formatter;
    std::string usage = formatter.make_usage(node, path.empty() ? k_name : std::string(k_name) + " " + path);
    write(stderr, "error: " + message + "\n\n" + util::trim(usage) + "\n\nFor more information, try '--help'.");
    return 2;
}

}  // namespace

int run_command_line(int argc, char** argv) {
    CLI::App app(k_about, k_name);
    Tree tree(app);
    bool refetch_long_help = false;
    build(app, tree, refetch_long_help);

    // `help [COMMAND...]` prints the help of the named command.
    std::vector<std::string> help_topic;
    // Added straight onto the app after build, so it is outside the tree's node map.
    CLI::App* help_cmd = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help_cmd->add_option("COMMAND", help_topic, "The subcommand whose help message to display")->type_name("");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        auto [node, path] = selected(app);
        // The long text needs both the refetch --help flag and refetch being the selected command.
        write(stdout, refetch_long_help && path == "refetch" ? refetch_long_help_text(node) : help_of(node, path));
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        write(stdout, app.help("", CLI::AppFormatMode::All));
        return 0;
    } catch (const CLI::CallForVersion& e) {
        write(stdout, e.what());
        return 0;
    } catch (const CLI::ParseError& e) {
        return usage_error(app, e.what());
    }

    auto [node, path] = selected(app);
    if (node == help_cmd) {
        // The words after help are joined back into a path, so "help project add" looks up
        // "project add".
        const std::string topic = util::join(help_topic, " ");
        if (topic.empty()) {
            // The top-level help itself: `app.help()` would show the selected `help` command's own.
            write(stdout, app.get_formatter()->make_help(&app, k_name, CLI::AppFormatMode::Normal));
            return 0;
        }
        CLI::App* topic_node = tree.node(topic);
        if (topic_node == nullptr) {
            write(stderr, "error: unrecognized subcommand '" + topic + "'\n\nFor more information, try '--help'.");
            return 2;
        }
        // Asking for refetch through `help` always shows the long text.
        write(stdout, topic == "refetch" ? refetch_long_help_text(topic_node) : help_of(topic_node, topic));
        return 0;
    }
    // A missing subcommand, at the top or inside a group, shows that level's help.
    if (path.empty() || (node->get_subcommands().empty() && !node->get_subcommands({}).empty())) {
        // Reached for bare "kestrel", or for a node that has subcommands when none was given; its
        // help goes to stderr with status 2.
        write(stderr, help_of(node, path));
        return 2;
    }
    // An empty optional means no handler is registered for this path.
    if (std::optional<Status> status = tree.run(path)) {
        if (!*status) {
            // Flushes normal output first, so it comes out ahead of the error report.
            std::fflush(stdout);
            write(stderr, common::format_error_report(status->error()));
            return 1;
        }
        return 0;
    }
    write(stderr, "error: no handler for '" + path + "'");
    return 2;
}

}  // namespace kestrel::cli
