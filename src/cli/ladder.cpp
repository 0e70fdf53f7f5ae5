// The ladder commands: `sources` prints the order in which sources are tried,
// `next-source` shows a chip's ledger and names the first rung still untried.

#include "sources/ladder.hpp"
#include "cli/commands.hpp"
#include "common/output.hpp"
#include "library/ledger.hpp"

namespace kestrel::cli {

namespace {

// Pads with trailing spaces up to `width` and never truncates, so a slug of 14 or more characters
// is returned as is and pushes its row's site column to the right; for example, "mfr" with width
// 14 becomes "mfr" followed by 11 spaces.
std::string pad_right(std::string_view text, size_t width) {
    std::string out(text);
    if (out.size() < width) {
        out.append(width - out.size(), ' ');
    }
    return out;
}

}  // namespace

Status cmd_sources(const SourcesArgs& /*args*/) {
    line("Sourcing-ladder priority (always go in order, never skip):");
    line("");
    // The printed numbers start at 1, while `ladder()` and `next_rung` count rungs from 0.
    size_t n = 1;
    for (const sources::Rung& rung : sources::ladder()) {
        line("  " + std::to_string(n++) + ". " + pad_right(rung.slug, 14) + "  " + std::string(rung.site) + " \u2014 " +
             std::string(rung.description));
    }
    line("");
    hint(
        "LCSC is LAST RESORT \u2014 avoid if possible. Surface 'no manufacturer CAD' to user before reaching for "
        "LCSC.");
    hint("Stock data (stock.json) comes from Mouser regardless of where CAD/PDFs land.");
    return {};
}

Status cmd_next_source(const NextSourceArgs& args) {
    const std::string& mpn = args.mpn;

    // The ledger so far.
    util::Result<std::vector<library::ChainEntry>> chain = library::read_chain(mpn);
    // A ledger that cannot be read fails the command before anything is printed.
    if (!chain) {
        return std::move(chain).error();
    }
    line("Sourcing chain so far for " + mpn + " (" + std::to_string(chain->size()) + " entries):");
    for (const library::ChainEntry& entry : *chain) {
        // A note that is present but empty is treated like no note, so it gets neither the dash
        // nor an indented second line.
        const bool has_note = entry.note && !entry.note->empty();
        line("  " + entry.source + " \u2192 " + entry.outcome + " " + (has_note ? "\u2014" : ""));
        if (has_note) {
            line("    " + *entry.note);
        }
    }
    line("");

    // The first rung without a real outcome.
    const size_t next = sources::next_rung(*chain);
    if (next == sources::k_ladder_exhausted) {
        tagged("NEXT", "ladder fully exhausted for " + mpn + ". No more steps to try.");
        hint(
            "if the chip is still incomplete, surface 'no CAD available anywhere' to the user \u2014 don't claim "
            "done.");
        return {};
    }
    const std::string slug(sources::ladder()[next].slug);
    line("");
    tagged("NEXT", "try " + slug + " next.");
    // Index 0 is the rung that `mfr-probe` serves. Indices 1 to 5 get the heartbeat hint, which
    // keeps the ledger moving, and any index of 6 or more gets the last-resort hint.
    if (next == 0) {
        hint("`kestrel mfr-probe " + mpn + "` will detect the manufacturer + open their page in skiff.");
    } else if (next < 6) {
        hint("heartbeat `kestrel heartbeat " + mpn + " \"trying " + slug +
             "\"` before navigating, then heartbeat the outcome (\"empty\" / \"OK\" / \"404\") so next-source advances "
             "correctly.");
    } else {
        hint(
            "LCSC is the LAST step \u2014 only fall here when every prior step has a recorded failure. Surface 'no "
            "manufacturer CAD found' to the user before pulling LCSC.");
    }
    return {};
}

}  // namespace kestrel::cli
