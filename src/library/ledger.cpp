/*
 * Reads and grows a chip's sourcing ledger, the `fetched_via_chain` array in its info file.
 * parse_chain turns whatever the file holds into ChainEntry values, read_chain loads the file and
 * hands the array to it, and last_chain_source takes the tail of that result. append_chain_entry
 * does a read-modify-write through util::update_json. It parses the current array and writes
 * nothing when the same source and outcome are already there. Otherwise it serialises a new entry
 * with chain_entry_json and appends it, reporting through a flag that the callback sets.
 */
#include "library/ledger.hpp"

#include <climits>

#include "library/chip.hpp"
#include "util/text.hpp"

namespace kestrel::library {

using util::json;

std::vector<ChainEntry> parse_chain(const json& chain) {
    std::vector<ChainEntry> entries;
    // A value that is not an array yields an empty list; inside an array, elements that are
    // neither objects nor strings are dropped silently and file order is kept.
    if (!chain.is_array()) {
        return entries;
    }
    for (const json& el : chain) {
        if (el.is_object()) {
            auto src = el.find("source");
            auto out = el.find("outcome");
            auto at = el.find("at");
            if (src == el.end() || !src->is_string() || out == el.end() || !out->is_string() || at == el.end() ||
                !at->is_number_integer()) {
                continue;
            }
            // A time past the range of a signed 64-bit integer is not a usable time.
            if (at->is_number_unsigned() &&
                at->get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) {
                continue;
            }
            ChainEntry e;
            e.source = src->get<std::string>();
            e.outcome = out->get<std::string>();
            e.at = at->get<long long>();
            auto note = el.find("note");
            if (note != el.end()) {
                if (note->is_string()) {
                    e.note = note->get<std::string>();
                } else if (!note->is_null()) {
                    continue;  // a note of the wrong type makes the whole element unusable
                }
            }
            entries.push_back(std::move(e));
        } else if (el.is_string()) {
            // Older string form: with pieces {"mouser","n1","ok"} the entry gets source mouser,
            // note n1 and outcome ok; with only {"mouser"} the note stays absent and the outcome
            // becomes "?". Pieces past the third are ignored, and `at` stays 0 for every string
            // entry.
            std::vector<std::string> pieces = util::split(el.get<std::string>(), ':');
            ChainEntry e;
            e.source = pieces[0];
            if (pieces.size() >= 2) {
                e.note = pieces[1];
            }
            e.outcome = pieces.size() >= 3 ? pieces[2] : "?";
            entries.push_back(std::move(e));
        }
    }
    return entries;
}

util::Result<std::vector<ChainEntry>> read_chain(const std::string& mpn) {
    // An MPN that is_safe_mpn rejects reads as an empty ledger rather than an error, and info_path
    // is never called for it.
    if (!is_safe_mpn(mpn)) {
        return std::vector<ChainEntry>{};
    }
    util::JsonRead doc = util::read_json(info_path(mpn));
    switch (doc.state) {
        case util::ReadState::Missing:
        case util::ReadState::Unparseable:
            return std::vector<ChainEntry>{};
        case util::ReadState::Unreadable:
            return util::Error("reading " + info_path(mpn).string(), {doc.error});
        case util::ReadState::Ok:
            break;
    }
    // A top-level value that is not an object, or one without the key, is an empty ledger; a key
    // holding some other type still goes to parse_chain, which returns empty for non-arrays.
    if (!doc.value.is_object() || !doc.value.contains("fetched_via_chain")) {
        return std::vector<ChainEntry>{};
    }
    return parse_chain(doc.value["fetched_via_chain"]);
}

json chain_entry_json(const ChainEntry& entry) {
    json out = json::object();
    out["at"] = entry.at;
    // The note member is always written, null when the entry has none.
    out["note"] = entry.note ? json(*entry.note) : json(nullptr);
    out["outcome"] = entry.outcome;
    out["source"] = entry.source;
    return out;
}

util::Result<bool> append_chain_entry(const std::string& mpn, size_t ladder_index, const std::string& outcome,
                                      const std::optional<std::string>& note) {
    // The index is checked before k_ladder_slugs is read, so the table is never indexed past its
    // end; a failure from ensure_chip_dir is returned before the info file is touched.
    if (ladder_index >= k_ladder_size) {
        return util::Error("ladder index " + std::to_string(ladder_index) + " is out of range");
    }
    util::Result<fs::path> dir = ensure_chip_dir(mpn);
    if (!dir) {
        return std::move(dir).error();
    }
    const std::string slug = k_ladder_slugs[ladder_index];
    // Set only when the callback builds a new document; an empty optional from the callback means
    // nothing is written, and the function then returns false.
    bool appended = false;
    util::Status st =
        util::update_json(info_path(mpn), [&](const util::JsonRead& cur) -> util::Result<std::optional<json>> {
            if (cur.state == util::ReadState::Unreadable) {
                return util::Error("reading " + info_path(mpn).string(), {cur.error});
            }
            // A missing or non-object record starts over as {"mpn": mpn}; otherwise the whole
            // document is copied, so its other keys survive the rewrite.
            json doc = cur.is_object() ? cur.value : json::object({{"mpn", mpn}});
            std::vector<ChainEntry> entries;
            if (doc.contains("fetched_via_chain")) {
                entries = parse_chain(doc["fetched_via_chain"]);
            }
            for (const ChainEntry& e : entries) {
                // Duplicates are judged on source and outcome only, so a different note or time
                // never adds a second entry; string-form entries take part through their parsed
                // source.
                if (e.source == slug && e.outcome == outcome) {
                    return std::optional<json>();  // already recorded: write nothing
                }
            }
            json entry = chain_entry_json(ChainEntry{slug, outcome, note, util::unix_now()});
            // operator[] creates the key as null when it is absent; any non-array value there,
            // which parse_chain read as empty, is replaced by a one-element array.
            json& chain = doc["fetched_via_chain"];
            if (chain.is_array()) {
                chain.push_back(std::move(entry));
            } else {
                chain = json::array({std::move(entry)});
            }
            appended = true;
            return std::optional<json>(std::move(doc));
        });
    if (!st) {
        return std::move(st).error();
    }
    return appended;
}

// An error from read_chain yields nothing, exactly as an empty ledger does.
std::optional<std::string> last_chain_source(const std::string& mpn) {
    util::Result<std::vector<ChainEntry>> chain = read_chain(mpn);
    if (!chain || chain->empty()) {
        return std::nullopt;
    }
    return chain->back().source;
}

}  // namespace kestrel::library
