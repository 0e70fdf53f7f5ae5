/*
 * Keeps the sourcing ladder as one constexpr table of rungs. Its order is checked at compile time
 * against library::ladder_index, so an index used here and one used by the ledger always name the
 * same rung. parse_source_slug and normalise_ledger_source map user spellings and ledger spellings
 * onto slugs through two separate alias tables. source_search_url fills a rung's search template
 * with the MPN. next_rung and next_source walk the table in order and return the first rung whose
 * slug has no recorded outcome.
 */
#include "sources/ladder.hpp"

#include "sources/manufacturers.hpp"
#include "util/text.hpp"

namespace kestrel::sources {

namespace {

// The rungs with the host of each site's search page.
struct RungRow {
    std::string_view slug;
    std::string_view site;
    std::string_view description;
    std::string_view search_host;  // empty for the manufacturer: its own table decides
    std::string_view search_path;  // "{q}" marks the MPN
};
// Row order is the ladder order; the two static_asserts below fail the build if a row is added,
// dropped or moved without the library's ladder changing too.
constexpr RungRow k_rungs[] = {
    {"manufacturer", "<vendor>.com", "STEP, datasheet, lifecycle. ALWAYS try first, even when confident.", "", ""},
    {"snapmagic", "snapeda.com", "free CAD bundles, login-gated. Right after manufacturer.", "https://www.snapeda.com",
     "/search/?q={q}&active=part"},
    {"mouser", "mouser.com", "stock + pricing always; sometimes ECAD Models / CSE deep-links.",
     "https://www.mouser.com", "/c/?q={q}"},
    {"digikey", "digikey.com", "broader catalog; STEP + datasheet on every product page.", "https://www.digikey.com",
     "/en/products/result?keywords={q}"},
    {"arrow", "arrow.com", "niche distributor.", "https://www.arrow.com", "/en/categories/connectors?q={q}"},
    {"cse_ul", "componentsearchengine.com / ultralibrarian.com", "only when mfr links there.",
     "https://componentsearchengine.com", "/search/{q}"},
    {"lcsc", "datasheet.lcsc.com / lcsc.com",
     "LAST RESORT. Avoid if possible; tell user we couldn't find it on the manufacturer's site instead.",
     "https://www.lcsc.com", "/search?q={q}"},
};
static_assert(std::size(k_rungs) == k_ladder_exhausted);
constexpr bool rungs_follow_the_ladder() {
    for (size_t i = 0; i < std::size(k_rungs); ++i) {
        // ladder_index must be usable in a constant expression, or this check cannot compile.
        if (library::ladder_index(k_rungs[i].slug) != i) {
            return false;
        }
    }
    return true;
}
static_assert(rungs_follow_the_ladder(), "k_rungs must list the rungs in the ladder's order");

// Other names a `--source` argument may use, lower-cased, and their slug.
struct SlugAlias {
    std::string_view name;
    std::string_view slug;
};
// These are consulted only after the exact slug, so a slug never needs an entry of its own here.
constexpr SlugAlias k_argument_names[] = {
    {"mfr", "manufacturer"}, {"snapeda", "snapmagic"},     {"cse", "cse_ul"},
    {"ul", "cse_ul"},        {"ultralibrarian", "cse_ul"},
};

// Other names a ledger entry's source may carry, lower-cased, and their slug.
// (They differ slightly from the argument names: "cseul" is accepted here only.)
struct LedgerAlias {
    std::string_view name;
    std::string_view slug;
};
constexpr LedgerAlias k_ledger_names[] = {
    {"mfr", "manufacturer"}, {"snapeda", "snapmagic"}, {"ul", "cse_ul"},
    {"cse", "cse_ul"},       {"cseul", "cse_ul"},      {"ultralibrarian", "cse_ul"},
};

}  // namespace

const std::vector<Rung>& ladder() {
    // Built once, on the first call; the string_views point into the constexpr table, so the
    // returned rungs stay valid for the whole program.
    static const std::vector<Rung> rungs = [] {
        std::vector<Rung> out;
        for (const RungRow& row : k_rungs) {
            out.push_back(Rung{row.slug, row.site, row.description});
        }
        return out;
    }();
    return rungs;
}

util::Result<size_t> parse_source_slug(std::string_view text) {
    const std::string lower = util::to_lower(text);
    // An index below k_ladder_size means the lower-cased text already is a slug.
    if (size_t index = library::ladder_index(lower); index < library::k_ladder_size) {
        return index;
    }
    for (const SlugAlias& alias : k_argument_names) {
        if (alias.name == lower) {
            return library::ladder_index(alias.slug);
        }
    }
    return util::Error("unknown source slug " + std::string(text) +
                       "; valid: manufacturer, snapmagic, mouser, digikey, arrow, cse_ul, lcsc");
}

util::Result<std::string> source_search_url(size_t index, std::string_view mpn) {
    // k_ladder_exhausted and anything above it name no rung.
    if (index >= k_ladder_exhausted) {
        return util::Error("ladder index " + std::to_string(index) + " names no source");
    }
    // Rung 0 is the manufacturer, whose row has no search host, so its URL comes from
    // detect_manufacturer instead.
    if (index == 0) {
        std::optional<ManufacturerMatch> maker = detect_manufacturer(mpn);
        if (!maker) {
            return util::Error("could not infer manufacturer for " + std::string(mpn) +
                               "; pass an explicit URL via --source mouser/digikey/etc.");
        }
        return maker->url;
    }
    const RungRow& row = k_rungs[index];
    const std::string query = util::replace_all(std::string(mpn), " ", "%20");
    return std::string(row.search_host) + util::replace_all(std::string(row.search_path), "{q}", query);
}

std::string normalise_ledger_source(std::string_view source) {
    std::string lower = util::to_lower(source);
    for (const LedgerAlias& alias : k_ledger_names) {
        if (alias.name == lower) {
            return std::string(alias.slug);
        }
    }
    // Unknown sources pass through lower-cased, so they match a rung only if they already spell
    // its slug.
    return lower;
}

std::set<std::string> tried_sources(const std::vector<library::ChainEntry>& entries) {
    std::set<std::string> tried;
    for (const library::ChainEntry& entry : entries) {
        // An opened page is not a tried source until its outcome is recorded.
        if (entry.outcome != "attempted") {
            // Normalised so that, for example, "SnapEDA" in the ledger counts as snapmagic.
            tried.insert(normalise_ledger_source(entry.source));
        }
    }
    return tried;
}

size_t next_rung(const std::vector<library::ChainEntry>& entries) {
    const std::set<std::string> tried = tried_sources(entries);
    // Ladder order wins over ledger order. For example, with outcomes for manufacturer and mouser
    // only, the result is 1 (snapmagic).
    for (size_t i = 0; i < k_ladder_exhausted; ++i) {
        if (tried.count(std::string(k_rungs[i].slug)) == 0) {
            return i;
        }
    }
    return k_ladder_exhausted;
}

util::Result<size_t> next_source(const std::string& mpn) {
    util::Result<std::vector<library::ChainEntry>> chain = library::read_chain(mpn);
    if (!chain) {
        // A read failure is passed on unchanged; an empty chain yields rung 0.
        return std::move(chain).error();
    }
    return next_rung(*chain);
}

}  // namespace kestrel::sources
