#pragma once
// How the command tree is declared: each command binds its options straight
// onto the fields of its own argument struct through member pointers, so a
// misspelt field or a field of the wrong type does not compile, and the
// struct's member initialisers are the defaults the help shows.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <CLI/CLI.hpp>

#include "cli/commands.hpp"

namespace kestrel::cli {

// Plain decimal numbers only: no sign, no base prefix, at most `max`.
CLI::Validator number_validator(std::uint64_t max);

// Binds the arguments of one command onto the fields of its struct `A`.
// Forms are "<NAME>" for a positional and "--name <NAME>" or "--flag" for an option.
template <class A>
class Binder {
public:
    Binder(CLI::App* command, A& args) : m_command(command), m_args(args) {}

    // A positional the command cannot do without.
    void positional(std::string_view form, std::string A::*field, const char* help = "") {
        CLI::Option* opt = m_command->add_option(std::string(form.substr(1, form.size() - 2)), m_args.*field, help);
        opt->type_name("");
        opt->required();
        show_default(opt, m_args.*field);
    }

    // An option with a value; the field's initial value stays when it is not given.
    void option(std::string_view form, std::string A::*field, const char* help = "") {
        CLI::Option* opt = m_command->add_option(name_of(form), m_args.*field, help);
        opt->type_name(value_name_of(form));
        show_default(opt, m_args.*field);
    }

    // An option with a value that must be given.
    void required(std::string_view form, std::string A::*field, const char* help = "") {
        option(form, field, help);
        m_command->get_option(name_of(form))->required();
    }

    // An option whose absence stays apart from an empty value.
    void option(std::string_view form, std::optional<std::string> A::*field, const char* help = "") {
        A& args = m_args;
        CLI::Option* opt = m_command->add_option_function<std::string>(
            name_of(form), [&args, field](const std::string& value) { args.*field = value; }, help);
        opt->type_name(value_name_of(form));
    }

    // A flag: true when present. It takes no value, so `--strict=false` is a
    // command-line error.
    void flag(std::string_view form, bool A::*field, const char* help = "") {
        m_command->add_flag(std::string(form), m_args.*field, help)->disable_flag_override();
    }

    // A whole number within the range of the field's type, written in decimal.
    template <class N>
    void number(std::string_view form, N A::*field, const char* help = "") {
        static_assert(std::is_unsigned_v<N>, "numbers on the command line are unsigned");
        A& args = m_args;
        CLI::Option* opt = m_command->add_option_function<std::string>(
            name_of(form),
            [&args, field](const std::string& value) { args.*field = static_cast<N>(std::stoull(value)); }, help);
        opt->type_name(value_name_of(form));
        opt->default_str(std::to_string(m_args.*field));
        opt->check(number_validator(std::numeric_limits<N>::max()));
    }

private:
    static std::string name_of(std::string_view form) { return std::string(form.substr(0, form.find(' '))); }
    static std::string value_name_of(std::string_view form) { return std::string(form.substr(form.find(' ') + 1)); }
    static void show_default(CLI::Option* opt, const std::string& value) {
        if (!value.empty()) {
            opt->default_str(value);
        }
    }

    CLI::App* m_command;
    A& m_args;
};

// The parser's tree of commands, and for each command the call of its handler
// with the arguments the parser filled in.
class Tree {
public:
    explicit Tree(CLI::App& app) : m_app(app) {}

    // A command group (`scrape`, `creds`, ...): a node whose members are commands.
    void group(const std::string& path, const char* about) { add_node(path, about); }

    // A command, its handler and the declaration of its arguments. Groups are
    // declared before their members.
    template <class A>
    void command(const std::string& path, const char* about, Status (*handler)(const A&),
                 std::type_identity_t<void (*)(Binder<A>&)> declare = nullptr) {
        auto args = std::make_shared<A>();
        CLI::App* node = add_node(path, about);
        if (declare != nullptr) {
            Binder<A> binder(node, *args);
            declare(binder);
        }
        m_runs[path] = [args, handler] { return handler(*args); };
    }

    // The node of a command or group path ("scrape navigate"); nullptr when unknown.
    CLI::App* node(const std::string& path) const {
        auto it = m_nodes.find(path);
        return it == m_nodes.end() ? nullptr : it->second;
    }

    // Runs the handler of `path` with its parsed arguments; nothing for a group.
    std::optional<Status> run(const std::string& path) const {
        auto it = m_runs.find(path);
        if (it == m_runs.end()) {
            return std::nullopt;
        }
        return it->second();
    }

private:
    CLI::App* add_node(const std::string& path, const char* about);

    CLI::App& m_app;
    std::map<std::string, CLI::App*> m_nodes;
    std::map<std::string, std::function<Status()>> m_runs;
};

// Declares every command of kestrel on `tree`, in the order the help lists them.
void declare_commands(Tree& tree);

}  // namespace kestrel::cli
