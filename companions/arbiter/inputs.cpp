/*
 * Reads the two inputs the checker takes besides the KiCad files. parse_pin_table turns the
 * extractor's JSON into TablePin entries and stops at the first malformed element, with a reason
 * that names it. untried_sources walks the ledger's fetched_via_chain and maps each tried source
 * through the alias table onto a ladder slug. It then returns, in ladder order, the slugs that
 * were not tried. Neither function keeps state between calls.
 */
#include "inputs.hpp"

#include <set>

#include "util/json_file.hpp"
#include "util/text.hpp"

namespace kestrel::arbiter {

namespace {

// This order is the order of untried_sources' result; a tried source missing from this list is
// recorded but never affects the output.
constexpr std::string_view k_ladder[] = {"manufacturer", "snapmagic", "mouser", "digikey", "arrow", "cse_ul", "lcsc"};

struct Alias {
    std::string_view name;
    std::string_view slug;
};

// Names are compared after lowercasing, so every alias name must be written in lower case.
constexpr Alias k_aliases[] = {
    {"mfr", "manufacturer"}, {"snapeda", "snapmagic"}, {"ul", "cse_ul"},
    {"cse", "cse_ul"},       {"cseul", "cse_ul"},      {"ultralibrarian", "cse_ul"},
};

// For example, "SnapEDA" lowercases to "snapeda" and maps to "snapmagic", while "Mouser" matches
// no alias and comes back as "mouser".
std::string normalise_source(std::string_view source) {
    std::string lower = util::to_lower(source);
    for (const Alias& alias : k_aliases) {
        if (lower == alias.name) {
            return std::string(alias.slug);
        }
    }
    return lower;
}

}  // namespace

util::Result<std::vector<TablePin>> parse_pin_table(std::string_view text) {
    // A discarded value is how a parse failure shows here, so it is checked before any member
    // access.
    nlohmann::json doc = kestrel::util::parse_json(text);
    if (doc.is_discarded()) {
        return util::Error("not valid JSON");
    }
    if (!doc.is_object()) {
        return util::Error("not a JSON object");
    }
    auto pins = doc.find("pins");
    if (pins == doc.end() || !pins->is_array()) {
        return util::Error("no pins list");
    }
    std::vector<TablePin> out;
    for (size_t i = 0; i < pins->size(); ++i) {
        const nlohmann::json& pin = (*pins)[i];
        if (!pin.is_object()) {
            return util::Error("pins[" + std::to_string(i) + "] is not an object");
        }
        auto number = pin.find("number");
        auto name = pin.find("name");
        // An empty string fails, and so does a numeric number such as 1; both report "has no
        // number".
        if (number == pin.end() || !number->is_string() || number->get<std::string>().empty()) {
            return util::Error("pins[" + std::to_string(i) + "] has no number");
        }
        // An empty name is accepted, but a missing or null name is not.
        if (name == pin.end() || !name->is_string()) {
            return util::Error("pins[" + std::to_string(i) + "] has no name");
        }
        out.push_back({number->get<std::string>(), name->get<std::string>()});
    }
    return out;
}

std::vector<std::string> untried_sources(const nlohmann::json& info) {
    std::set<std::string> tried;
    if (info.is_object()) {
        auto chain = info.find("fetched_via_chain");
        if (chain != info.end() && chain->is_array()) {
            for (const nlohmann::json& entry : *chain) {
                std::string source;
                std::string outcome;
                if (entry.is_object()) {
                    auto s = entry.find("source");
                    auto o = entry.find("outcome");
                    auto at = entry.find("at");
                    // An object entry needs all three members with an integer `at`, otherwise it
                    // is skipped entirely, so {"source":"arrow","outcome":"OK","at":"3"} leaves
                    // arrow untried.
                    if (s == entry.end() || !s->is_string() || o == entry.end() || !o->is_string() ||
                        at == entry.end() || !at->is_number_integer()) {
                        continue;
                    }
                    source = s->get<std::string>();
                    outcome = o->get<std::string>();
                } else if (entry.is_string()) {
                    // With fewer than three pieces the outcome becomes "?", which counts as tried;
                    // "UL" alone marks cse_ul tried.
                    std::vector<std::string> pieces = util::split(entry.get<std::string>(), ':');
                    source = pieces[0];
                    outcome = pieces.size() >= 3 ? pieces[2] : "?";
                } else {
                    continue;
                }
                // Only "attempted" leaves a source untried; failures such as "404" or "empty"
                // still count as tries.
                if (outcome != "attempted") {
                    tried.insert(normalise_source(source));
                }
            }
        }
    }
    std::vector<std::string> out;
    for (std::string_view slug : k_ladder) {
        if (!tried.count(std::string(slug))) {
            out.emplace_back(slug);
        }
    }
    return out;
}

}  // namespace kestrel::arbiter
