/*
 * Escapes text into a double-quoted printable form and strips trailing line breaks for what the
 * bridge prints.
 */
#include "bridge/text.hpp"

#include <cstdio>

#include "util/text.hpp"

namespace kestrel::bridge {

std::string quoted(std::string_view s) {
    // After replacement, bytes from 0x80 up belong to valid characters and are copied unchanged.
    const std::string text = util::lossy_utf8(s);
    std::string out = "\"";
    for (char ch : text) {
        // Unsigned, so those high bytes are not negative and never reach the control escape.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

std::string trim_line_end(std::string_view s) {
    size_t end = s.size();
    // Any mix goes: a\r\n\n gives a.
    while (end > 0 && (s[end - 1] == '\n' || s[end - 1] == '\r')) {
        --end;
    }
    return std::string(s.substr(0, end));
}

}  // namespace kestrel::bridge
