#pragma once
// The shared ending of the two preview command lines: parse, run the chosen
// render, and turn any failure into one line on standard error with exit 1,
// so a caller never has to tell a usage error from a bad file by its form.

#include <CLI/CLI.hpp>

#include <functional>
#include <iostream>
#include <string>

#include "util/error.hpp"

namespace kestrel::kicad {

// Parses argv into `app`, then runs `chosen()` (which asks the parsed app what
// to draw). Returns the process exit status: 0, or 1 after printing
// "{program}: {reason}".
inline int run_render_cli(CLI::App& app, int argc, char** argv, const std::string& program,
                          const std::function<util::Status()>& chosen) {
    auto fail = [&](const std::string& message) {
        std::cerr << program << ": " << message << std::endl;
        return 1;
    };
    try {
        try {
            app.parse(argc, argv);
        } catch (const CLI::CallForHelp& e) {
            return app.exit(e);
        } catch (const CLI::ParseError& e) {
            return fail(e.what());
        }
        util::Status status = chosen();
        if (!status) {
            return fail(status.error().one_line());
        }
        return 0;
    } catch (const std::exception& e) {
        return fail(std::string("internal error: ") + e.what());
    }
}

}  // namespace kestrel::kicad
