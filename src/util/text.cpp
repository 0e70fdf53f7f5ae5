/*
 * Byte-level text helpers that treat case and whitespace as ASCII only, and that check, repair,
 * count and cut UTF-8, percent-encode and decode, and quote strings for JSON and JavaScript. Two
 * UTF-8 scanners apply the same well-formedness rules. utf8_seq_len backs valid_utf8 and
 * utf8_length, while utf8_char_length also reports how long a bad sequence is, so lossy_utf8 can
 * replace it as one unit. Every function takes views or values and returns new strings, with no
 * shared state.
 */
#include "util/text.hpp"

#include <nlohmann/json.hpp>

namespace kestrel::util {

// Only ASCII letters change. The bytes of multi-byte UTF-8 characters are all 0x80 or above and
// pass through unchanged.
std::string to_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string to_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    // substr clamps to the length of s, so an s shorter than prefix compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    size_t b = 0, e = s.size();
    while (b < e && space(s[b]))
        ++b;
    while (e > b && space(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

// Always yields at least one part: n separators give n + 1 parts. An empty input gives one empty
// string, and "a::b" split on ':' gives "a", "", "b". on_path relies on such empty parts.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(sep, start);
        if (end == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, end - start));
        start = end + 1;
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += sep;
        out += parts[i];
    }
    return out;
}

namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when none.
size_t utf8_seq_len(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t len;
    // lo and hi bound only the second byte. For example, E0 80 80 fails there because E0 needs at
    // least A0.
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a character cut off at the end gives 0.
    if (i + len > s.size())
        return 0;
    if (b(i + 1) < lo || b(i + 1) > hi)
        return 0;
    for (size_t k = 2; k < len; ++k) {
        if (b(i + k) < 0x80 || b(i + k) > 0xBF)
            return 0;
    }
    return len;
}

}  // namespace

namespace {

// Length of the well-formed UTF-8 character at s[i], or 0 when none starts
// there; `bad` then holds how many bytes make up the ill-formed sequence.
size_t utf8_char_length(std::string_view s, size_t i, size_t& bad) {
    // For E2 82 41, the second byte is in range but the third is no continuation, so bad is 2 and
    // the 41 is scanned again as a character of its own. A lead byte cut off at the end of s also
    // sets bad to the index of the first missing byte.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        lo = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        hi = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        lo = lead == 0xF0 ? 0x90 : 0x80;  // no overlong forms
        hi = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (i + k >= s.size() || byte(i + k) < min || byte(i + k) > max) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

// Each ill-formed sequence becomes one three-byte replacement sequence, and well-formed characters
// are copied as they are. The reserve fits the usual case of output the same size as the input.
std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t bad = 0;
        const size_t len = utf8_char_length(s, i, bad);
        if (len > 0) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += bad;
        }
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_seq_len(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// s is longer than max_bytes, so s[end] is in range. For "aé" (61 C3 A9) cut to 2 bytes, s[2] is a
// continuation byte, end steps back to 1, and the result is "a".
std::string utf8_prefix(std::string_view s, size_t max_bytes) {
    if (s.size() <= max_bytes)
        return std::string(s);
    size_t end = max_bytes;
    // Step back over continuation bytes so a character is never split.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return std::string(s.substr(0, end));
}

// Each byte that starts no well-formed character counts as one character on its own.
size_t utf8_length(std::string_view s) {
    size_t count = 0;
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_seq_len(s, i);
        i += n == 0 ? 1 : n;
        ++count;
    }
    return count;
}

// Width is measured in characters as utf8_length counts them. A longer string is returned
// unshortened.
std::string pad_right(std::string_view s, size_t width) {
    std::string out(s);
    const size_t length = utf8_length(s);
    if (length < width) {
        out.append(width - length, ' ');
    }
    return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains from is not
    // replaced again. Replacing "a" with "aa" in "aa" gives "aaaa".
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
    return s;
}

// Every byte outside letters, digits and -._~ becomes %XX in upper-case hex, for example space
// becomes %20.
std::string percent_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Both cases of hex digit are accepted. A '%' not followed by two hex digits is copied as it is,
// so "%2x" stays "%2x", and '+' stays '+'.
std::string percent_decode(std::string_view s) {
    auto hexval = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int h = hexval(s[i + 1]), l = hexval(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out += static_cast<char>(h * 16 + l);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string js_string(std::string_view s) {
    // No indentation, non-ASCII kept as UTF-8, and invalid UTF-8 replaced rather than thrown on.
    // The result includes its surrounding quotes.
    std::string text = nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // U+2028 and U+2029 are line breaks to older JavaScript parsers.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Near the end of text, compare sees fewer than three bytes and reports a mismatch. On a
        // match, i += 2 and the loop step skip all three bytes.
        if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
            out += "\\u2028";
            i += 2;
        } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += "\\u2029";
            i += 2;
        } else
            out += text[i];
    }
    return out;
}

}  // namespace kestrel::util
