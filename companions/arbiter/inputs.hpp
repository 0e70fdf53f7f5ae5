#pragma once
// What the checker reads besides the KiCad files: the datasheet's pin table
// left by the extractor, and the chip's ledger of sources already tried.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "compare.hpp"
#include "util/error.hpp"

namespace kestrel::arbiter {

// Parses `<MPN>-symbol.extracted.json`: an object whose `pins` is a list of
// objects with string `number` and `name` (other members ignored). Anything
// else fails with a one-line reason naming the offending element.
util::Result<std::vector<TablePin>> parse_pin_table(std::string_view text);

// Ladder slugs, best first, that the ledger `fetched_via_chain` of `info`
// (info.json's document; any shape) shows no outcome for. An entry counts as
// tried when its outcome is anything but "attempted"; its source is matched
// case-insensitively, with mfr, snapeda, ul, cse, cseul and ultralibrarian
// taken as the sources they stand for. Both the object form and the older
// "source:note:outcome" string form are read; other elements are skipped.
std::vector<std::string> untried_sources(const nlohmann::json& info);

}  // namespace kestrel::arbiter
