/*
 * Implements the shared request helpers the dashboard's action routes call. Body keeps one parsed
 * JSON value and answers string lookups on it. read_chip_request chains body parsing, the MPN test
 * and the folder check, and records in ChipRequest::refusal the reply of the first step that
 * fails. The reply builders are layered: busy_reply wraps error_reply, which wraps ordered_reply,
 * so every reply is compact JSON with its keys in insertion order.
 */
#include "dashboard/requests.hpp"

#include <array>

#include "library/chip.hpp"
#include "util/text.hpp"

namespace kestrel::dashboard {

namespace {

// The up axes a user may choose for a 3D model. The short and the "up"/"down"
// spellings are both in use by the page and by older records.
constexpr std::array<std::string_view, 12> k_up_axes = {
    "x", "y", "z", "-x", "-y", "-z", "xup", "yup", "zup", "xdown", "ydown", "zdown",
};

}  // namespace

// Nesting depth is tested before parsing, so an overly deep body is refused with the k_too_deep
// message and never reaches the parser. Parser exceptions are caught and turned into errors, so
// parse reports failure only through its result.
util::Result<Body> Body::parse(const std::string& text) {
    Body body;
    if (!util::nesting_within(text)) {
        return util::Error(std::string("invalid json: ") + util::k_too_deep);
    }
    try {
        body.m_value = util::json::parse(text);
    } catch (const util::json::exception& e) {
        return util::Error(std::string("invalid json: ") + e.what());
    }
    return body;
}

// For a body like "[1]" or "5" every key is absent; only objects have fields.
std::optional<std::string> Body::field(const char* key) const {
    if (!m_value.is_object()) {
        return std::nullopt;
    }
    auto it = m_value.find(key);
    if (it == m_value.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// ".." is refused anywhere in the text, not only as a path part, so "A..B" fails too.
bool valid_body_mpn(std::string_view mpn) {
    return library::is_safe_mpn(mpn) && mpn.find("..") == std::string_view::npos;
}

// Exact, case-sensitive comparison against the twelve texts: "z" and "-z" pass, while "Z" and " z"
// fail.
bool accepted_axis(std::string_view axis) {
    for (std::string_view known : k_up_axes) {
        if (axis == known) {
            return true;
        }
    }
    return false;
}

// Example: "format=svg&source=x&format=png?format=jpg" cuts to the text before the second '?'; the
// later format= overwrites the earlier one, giving format "png" and source "x". Both prefixes are
// seven characters, hence substr(7).
RefetchQuery parse_refetch_query(std::string_view query) {
    RefetchQuery out;
    std::string_view relevant = query.substr(0, query.find('?'));
    for (const std::string& piece : util::split(relevant, '&')) {
        if (util::starts_with(piece, "format=")) {
            out.format = piece.substr(7);
        } else if (util::starts_with(piece, "source=")) {
            out.source = piece.substr(7);
        }
    }
    return out;
}

// Example: "a+b%2Bc" becomes "a b%2Bc" and then "a b+c".
std::string decode_credential_host(std::string_view raw) {
    // '+' turns into a blank before the escapes are decoded, so an encoded
    // "%2B" still yields a literal '+'.
    std::string spaced(raw);
    for (char& c : spaced) {
        if (c == '+') {
            c = ' ';
        }
    }
    return util::percent_decode(spaced);
}

// dump_json with indent -1 writes compact, single-line JSON.
serve::Reply ordered_reply(const util::ordered_json& value, int status) {
    return serve::Reply{status, "application/json", util::dump_json(value, -1), {}};
}

serve::Reply error_reply(int status, const std::string& text) {
    util::ordered_json body;
    body["error"] = text;
    return ordered_reply(body, status);
}

serve::Reply busy_reply(const std::string& what) {
    return error_reply(503, what + " is locked by another process; try again in a moment");
}

// On a missing folder the refusal is set but body, mpn and dir stay filled, so callers must test
// refusal before using the rest.
ChipRequest read_chip_request(const serve::Request& request) {
    ChipRequest chip;
    util::Result<Body> body = Body::parse(request.body);
    if (!body) {
        chip.refusal = error_reply(400, body.error().message);
        return chip;
    }
    chip.body = std::move(*body);
    chip.mpn = chip.body->text("mpn");
    if (!valid_body_mpn(chip.mpn)) {
        chip.refusal = error_reply(400, "invalid mpn");
        return chip;
    }
    chip.dir = library::chip_dir(chip.mpn);
    // A chip folder that is a link to a folder outside the library is none.
    if (!library::open_chip_folder(chip.mpn)) {
        chip.refusal = error_reply(404, "no library/" + chip.mpn + "/");
    }
    return chip;
}

// For "/api/credentials/host" with prefix "/api/credentials/", this returns "host".
std::string path_rest(const serve::Request& request, std::string_view prefix) {
    if (!util::starts_with(request.path, prefix)) {
        return std::string();
    }
    return request.path.substr(prefix.size());
}

}  // namespace kestrel::dashboard
