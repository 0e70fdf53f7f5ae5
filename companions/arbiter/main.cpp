// arbiter: the symbol/footprint checker kestrel runs during validation.
//   arbiter check <dir> [--json-only]

#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "check.hpp"

// Exit codes: CLI help gives 0, a usage error gives k_exit_usage, an exception gives 1, and
// otherwise run_check's code is returned.
int main(int argc, char** argv) {
    // Line buffering flushes each summary line as it is written, even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    CLI::App app{"arbiter: checks a chip's symbol pins against its footprint pads and datasheet"};
    app.require_subcommand(1);
    kestrel::arbiter::CheckOptions options;
    std::string dir;
    CLI::App* check = app.add_subcommand("check", "compare the sources in <dir>");
    check->add_option("dir", dir, "the chip folder library/<MPN>")->required();
    check->add_flag("--json-only", options.json_only, "write the result file without a summary line");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or error text; a zero code (help requested) is kept as 0.
        int code = app.exit(e);
        return code == 0 ? 0 : kestrel::arbiter::k_exit_usage;
    }
    try {
        options.dir = dir;
        return kestrel::arbiter::run_check(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "arbiter: %s\n", e.what());
        return 1;
    }
}
