#include <cstdio>
#include <exception>

#include "cli/command_tree.hpp"
#include "common/report.hpp"
#include "util/process.hpp"

int main(int argc, char** argv) {
    // Line-buffer standard output so each printed line reaches a pipe at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A child that stops reading its input, or a dashboard client that goes
    // away mid-reply, must not end the process.
    kestrel::util::ignore_sigpipe();
    try {
        return kestrel::cli::run_command_line(argc, argv);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fputs(kestrel::common::format_error_report(kestrel::util::Error(e.what())).c_str(), stderr);
        return 1;
    }
}
