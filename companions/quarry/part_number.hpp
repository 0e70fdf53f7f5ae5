#pragma once
// Part numbers: the base part behind an orderable MPN, and whether a
// datasheet's text names the part.

#include <optional>
#include <string>
#include <string_view>

namespace kestrel::quarry {

// The MPN with its package, grade and reel suffixes cut: everything after the
// last run of two or more digits, looked for in the part before the first `-`,
// `#`, `+`, `/` or `,` (the whole MPN when that part has no such run).
// OPA192IDR → OPA192, STM32F103C8T6 → STM32F103, LT1763CS8-3.3#PBF → LT1763,
// ESP32-WROOM-32E → ESP32. Upper-cased. A base shorter than four characters is
// too generic to identify a part, so the upper-cased MPN is returned instead.
std::string base_part(std::string_view mpn);

// Which of the MPN and its base part the text names (case-insensitively, as a
// whole token start: not preceded by a letter or digit, and not followed by a
// digit, so OPA192 does not match OPA1921). Returns the name found, the full
// MPN first, or nothing.
std::optional<std::string> named_part(std::string_view text, std::string_view mpn);

// True when `upper_text` (already upper-cased) holds `needle` as a token as
// named_part() defines it.
bool contains_token(std::string_view upper_text, std::string_view needle);

}  // namespace kestrel::quarry
