// The `validate` command: one validation run on an existing chip folder.

#include "validate/validate.hpp"
#include "cli/commands.hpp"
#include "library/chip.hpp"

namespace kestrel::cli {

Status cmd_validate(const ValidateArgs& args) {
    // The chip folder must exist; an MPN that cannot name one never reaches a tool.
    if (Status st = library::check_mpn(args.mpn); !st) {
        return st;
    }
    const fs::path dir = library_root() / args.mpn;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        return util::Error("no chip directory at " + dir.string() + " \u2014 run kestrel first");
    }

    // Run the loop, print its verdict, and fail for the verdicts that need attention.
    const validate::ValidateIo io = validate::default_io();
    util::Result<validate::ValidationOutcome> outcome = validate::run_validation(dir, io);
    if (!outcome) {
        return std::move(outcome).error();
    }
    validate::print_outcome(*outcome, io.out);
    if (std::optional<util::Error> failure = validate::outcome_error(*outcome)) {
        return *failure;
    }
    return {};
}

}  // namespace kestrel::cli
