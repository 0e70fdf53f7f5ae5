// pictor: renders the preview images of the chips in the kestrel library.
//
//   pictor once <MPN> [--force]   one chip
//   pictor scan [--force]         every chip folder in the library
//
// Exit status: 0 when nothing failed, 1 when a kind failed or the chip or
// library is missing, 2 for a usage error.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "pictor.hpp"
#include "util/text.hpp"

using namespace kestrel;
using namespace kestrel::pictor;

namespace {

const char* const k_usage =
    "usage: pictor once <MPN> [--force]\n"
    "       pictor scan [--force]\n"
    "Renders the symbol and footprint SVGs and the 3D views of a chip's STEP model\n"
    "into its library folder. Previews newer than their source are skipped unless\n"
    "--force is given or a .thumb-pending marker is newer than them.\n";

// Flushing after each line lets a process reading pictor's output follow progress chip by chip.
void print_line(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Status 2 marks a usage error, as the header lists.
int usage(const std::string& why) {
    std::cerr << "error: " << why << "\n" << k_usage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool force = false;
    std::vector<std::string> positional;
    // Flags may appear anywhere among the arguments. --help returns at once, before any argument
    // is checked.
    for (const std::string& a : args) {
        if (a == "--force") {
            force = true;
        } else if (a == "--help" || a == "-h") {
            std::cout << k_usage;
            return 0;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty()) {
        return usage("no command");
    }
    const fs::path root = library_root();
    if (positional[0] == "once") {
        if (positional.size() != 2) {
            return usage("once takes one MPN");
        }
        const std::string& mpn = positional[1];
        // An invalid MPN is reported on stdout but still exits with the usage status 2.
        if (!valid_mpn(mpn)) {
            print_line("ERROR: invalid MPN \"" + mpn + "\"");
            return 2;
        }
        std::error_code ec;
        // The error_code overload means a failed check reads as "does not exist" instead of
        // throwing.
        if (!fs::is_directory(root / mpn, ec)) {
            print_line("ERROR: library/" + mpn + "/ does not exist (" + (root / mpn).string() + ")");
            return 1;
        }
        ChipOutcome outcome = render_chip(root / mpn, mpn, force, print_line);
        return outcome.failed > 0 ? 1 : 0;
    }
    if (positional[0] == "scan") {
        if (positional.size() != 1) {
            return usage("scan takes no arguments");
        }
        std::error_code ec;
        if (!fs::is_directory(root, ec)) {
            print_line("ERROR: no library at " + root.string());
            return 1;
        }
        std::vector<std::string> chips;
        // Errors from listing end the loop and are reported after it, instead of throwing partway
        // through.
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code type_ec;
            // Skips hidden entries, names that are not valid UTF-8, and anything that is not
            // itself a directory. symlink_status does not follow links, so a link to a folder is
            // skipped.
            if (name.empty() || name[0] == '.' || !util::valid_utf8(name) ||
                it->symlink_status(type_ec).type() != fs::file_type::directory) {
                continue;
            }
            chips.push_back(name);
        }
        if (ec) {
            print_line("ERROR: listing " + root.string() + ": " + ec.message());
            return 1;
        }
        // Sorting gives a stable chip order in the output, whatever order the directory lists them
        // in.
        std::sort(chips.begin(), chips.end());
        // Counts from each chip are summed for the DONE line, and a single failure anywhere makes
        // the exit status 1.
        ChipOutcome total;
        for (const std::string& mpn : chips) {
            print_line("CHIP: " + mpn);
            ChipOutcome one = render_chip(root / mpn, mpn, force, print_line);
            total.written += one.written;
            total.skipped += one.skipped;
            total.failed += one.failed;
        }
        print_line("DONE: " + std::to_string(chips.size()) + " chips, " + std::to_string(total.written) + " written, " +
                   std::to_string(total.skipped) + " skipped, " + std::to_string(total.failed) + " failed");
        return total.failed > 0 ? 1 : 0;
    }
    return usage("unknown command \"" + positional[0] + "\"");
}
