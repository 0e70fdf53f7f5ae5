// The rows and the summary as ordered JSON documents.

#include "inventory/scan.hpp"

namespace kestrel::inventory {

using util::json;
using util::ordered_json;

// The keys come out in this fixed order, method, label, current, thumb, because ordered_json keeps
// members in insertion order.
ordered_json to_json(const SourceEntry& entry) {
    ordered_json out = ordered_json::object();
    out["method"] = entry.method;
    out["label"] = entry.label;
    out["current"] = entry.current;
    out["thumb"] = entry.thumb;
    return out;
}

namespace {

// One member's JSON value, by the type of the row's field.
ordered_json member_json(const std::string& value) {
    return value;
}
ordered_json member_json(bool value) {
    return value;
}
ordered_json member_json(std::uint64_t value) {
    return value;
}
ordered_json member_json(const std::vector<std::string>& value) {
    return value;
}
// A document parsed as json is converted here so it can sit inside the ordered row; a null
// document stays null.
ordered_json member_json(const json& value) {
    return ordered_json(value);
}

// An absent value becomes JSON null rather than a missing key, so every row carries the same
// members.
ordered_json member_json(const std::optional<std::string>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json member_json(const std::vector<SourceEntry>& entries) {
    ordered_json out = ordered_json::array();
    for (const SourceEntry& entry : entries) {
        out.push_back(to_json(entry));
    }
    return out;
}

}  // namespace

ordered_json to_json(const ChipRow& row) {
    ordered_json out = ordered_json::object();
    // visit_row_members calls back once per field with its key; the field's type picks the
    // matching member_json overload above, and keys keep the visitor's order.
    visit_row_members(row, [&out](const char* key, const auto& value) { out[key] = member_json(value); });
    return out;
}

ordered_json to_json(const LibrarySummary& summary) {
    ordered_json out = ordered_json::object();
    ordered_json chips = ordered_json::array();
    for (const ChipRow& row : summary.chips) {
        chips.push_back(to_json(row));
    }
    out["chips"] = std::move(chips);
    out["total_size"] = summary.total_size;
    // scan_library counts each chip as either fully bundled or stub, so these two counts add up to
    // the chips array's length.
    out["fully_count"] = summary.fully_count;
    out["stub_count"] = summary.stub_count;
    return out;
}

}  // namespace kestrel::inventory
