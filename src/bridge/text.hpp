#pragma once
// Text shaping for what the bridge layer prints and parses.

#include <string>
#include <string_view>

#include "util/text.hpp"

namespace kestrel::bridge {

// The one lossy UTF-8 conversion, under the name bridge callers know it by.
using util::lossy_utf8;

// `s` in double quotes with backslash escapes: `\"`, `\\`, `\n`, `\r`, `\t`,
// other control characters as `\u{hex}`; invalid UTF-8 replaced.
std::string quoted(std::string_view s);

// `s` without its trailing newline and carriage-return characters.
std::string trim_line_end(std::string_view s);

}  // namespace kestrel::bridge
