// quarry: the datasheet extractor kestrel runs during validation.
//   quarry extract <dir> [--force] [--json-only] [--pdf P] [--model M]

#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "extract.hpp"

int main(int argc, char** argv) {
    // Line-buffers standard output so each summary line is flushed as soon as it is printed, even
    // into a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    CLI::App app{"quarry: reads a chip's datasheet PDF and extracts its pin table"};
    app.require_subcommand(1);
    kestrel::quarry::ExtractOptions options;
    std::string dir;
    std::string pdf;
    std::string model;
    CLI::App* extract = app.add_subcommand("extract", "extract from <dir>/<MPN>.pdf into <dir>");
    extract->add_option("dir", dir, "the chip folder library/<MPN>")->required();
    extract->add_flag("--force", options.force, "replace an earlier result");
    extract->add_flag("--json-only", options.json_only, "write the result file without a summary line");
    extract->add_option("--pdf", pdf, "read this PDF instead of <MPN>.pdf");
    extract->add_option("--model", model, "model name, recorded in the result");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help text or the parse error and returns its code: a help request
        // (code 0) exits 0, and any other parse failure exits with the usage status.
        int code = app.exit(e);
        return code == 0 ? 0 : kestrel::quarry::k_exit_usage;
    }
    try {
        options.dir = dir;
        // Empty strings stand for options not given, so an explicitly empty --pdf or --model is
        // treated as absent.
        if (!pdf.empty()) {
            options.pdf = pdf;
        }
        if (!model.empty()) {
            options.model = model;
        }
        return kestrel::quarry::run_extract(options);
    } catch (const std::exception& e) {
        // An exception escaping run_extract ends with status 1, which is none of the k_exit_
        // constants.
        std::fprintf(stderr, "quarry: %s\n", e.what());
        return 1;
    }
}
