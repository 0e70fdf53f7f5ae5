/*
 * Derives a part's base number from an orderable MPN and tests whether datasheet text names either
 * one as a token. base_part cuts at the first separator and then after the last run of two or more
 * digits. named_part tries the full upper-cased MPN first and falls back to that base, both
 * through contains_token.
 */
#include "part_number.hpp"

#include <cctype>

#include "util/text.hpp"

namespace kestrel::quarry {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// End (exclusive) of the last run of at least two digits in `s`, or npos.
size_t end_of_last_digit_run(std::string_view s) {
    size_t found = std::string_view::npos;
    size_t i = 0;
    while (i < s.size()) {
        if (!is_digit(s[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
        }
        // Single digits do not count, so in STM32F103C8T6 the lone 8 and 6 are skipped and the cut
        // lands after 103.
        if (i - start >= 2) {
            found = i;
        }
    }
    return found;
}

}  // namespace

std::string base_part(std::string_view mpn) {
    std::string upper = util::to_upper(util::trim(mpn));
    std::string_view head = upper;
    size_t cut = head.find_first_of("-#+/,");
    if (cut != std::string_view::npos) {
        head = head.substr(0, cut);
    }
    size_t end = end_of_last_digit_run(head);
    if (end == std::string_view::npos) {
        // No family number before the first separator (ESP-12F style names):
        // the head alone, or the whole MPN when even that is missing.
        std::string h(head);
        return h.size() >= 4 ? h : upper;
    }
    std::string base(head.substr(0, end));
    return base.size() >= 4 ? base : upper;
}

bool contains_token(std::string_view upper_text, std::string_view needle) {
    if (needle.empty()) {
        return false;
    }
    size_t pos = 0;
    while ((pos = upper_text.find(needle, pos)) != std::string_view::npos) {
        bool left_ok = pos == 0 || !is_alnum(upper_text[pos - 1]);
        size_t after = pos + needle.size();
        // Only a digit after the match disqualifies it, so OPA192 matches inside OPA192IDBV but
        // not inside OPA1921.
        bool right_ok = after >= upper_text.size() || !is_digit(upper_text[after]);
        if (left_ok && right_ok) {
            return true;
        }
        // Advancing by one rather than past the match lets a later, properly bounded occurrence
        // still be found.
        ++pos;
    }
    return false;
}

std::optional<std::string> named_part(std::string_view text, std::string_view mpn) {
    std::string upper = util::to_upper(text);
    std::string full = util::to_upper(util::trim(mpn));
    if (contains_token(upper, full)) {
        return full;
    }
    std::string base = base_part(mpn);
    // When base_part returned the MPN itself there is nothing new to search for.
    if (base != full && contains_token(upper, base)) {
        return base;
    }
    return std::nullopt;
}

}  // namespace kestrel::quarry
