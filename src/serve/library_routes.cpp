/*
 * Serves the dashboard's page, its JSON reads and the files of single chips. Every path handler
 * takes the text after its route prefix as its argument. File routes split it into an MPN and a
 * name, map the name to a file and content type, and send that file from the chip's folder under
 * the library root. The library listing is the one reply that may be streamed: it carries an
 * entity tag from a LibraryWatch key, and its body is built only when the client's tag does not
 * match.
 */
#include "serve/library_routes.hpp"

#include <array>
#include <optional>
#include <string>

#include "common/paths.hpp"
#include "inventory/library_watch.hpp"
#include "inventory/scan.hpp"
#include "library/chip.hpp"
#include "serve/conditional.hpp"
#include "serve/guard.hpp"
#include "serve/library_json.hpp"
#include "store/projects.hpp"
#include "util/assets.hpp"
#include "util/text.hpp"
#include "util/within.hpp"

namespace kestrel::serve {

namespace {

// One lookup row: an extension in lowercase without its dot, and the Content-Type sent for it.
struct ExtensionType {
    std::string_view extension;
    std::string_view content_type;
};

constexpr std::array<ExtensionType, 10> k_asset_types{{
    {"kicad_sym", "text/plain; charset=utf-8"},
    {"kicad_mod", "text/plain; charset=utf-8"},
    {"pdf", "application/pdf"},
    {"step", "application/STEP"},
    {"stp", "application/STEP"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"json", "application/json"},
    {"html", "text/html; charset=utf-8"},
}};

struct ThumbKind {
    std::string_view kind;
    std::string_view suffix;  // appended to the MPN
    std::string_view content_type;
};

// Exact kind names checked before the method kinds; the file is the MPN plus the suffix, so kind
// "chip3d-lg" for MPN "ABC" names "ABC-3d-iso-lg.png".
constexpr std::array<ThumbKind, 14> k_thumb_kinds{{
    {"symbol", "-symbol.svg", "image/svg+xml"},
    {"footprint", "-footprint.svg", "image/svg+xml"},
    {"chip3d", "-3d-iso.png", "image/png"},
    {"chip3d-lg", "-3d-iso-lg.png", "image/png"},
    {"chip3d-xup", "-3d-iso-xup.png", "image/png"},
    {"chip3d-yup", "-3d-iso-yup.png", "image/png"},
    {"chip3d-xdown", "-3d-iso-xdown.png", "image/png"},
    {"chip3d-ydown", "-3d-iso-ydown.png", "image/png"},
    {"chip3d-zdown", "-3d-iso-zdown.png", "image/png"},
    {"chip3d-xup-lg", "-3d-iso-xup-lg.png", "image/png"},
    {"chip3d-yup-lg", "-3d-iso-yup-lg.png", "image/png"},
    {"chip3d-xdown-lg", "-3d-iso-xdown-lg.png", "image/png"},
    {"chip3d-ydown-lg", "-3d-iso-ydown-lg.png", "image/png"},
    {"chip3d-zdown-lg", "-3d-iso-zdown-lg.png", "image/png"},
}};

// Drawings made by one particular method: "<kind>.<method>" selects
// "<MPN>-<kind>.<method>.svg".
constexpr std::array<std::string_view, 2> k_method_kinds{"symbol", "footprint"};

// The text after `prefix` in the routing path.
std::string_view remainder(const Request& request, std::string_view prefix) {
    // Clamping to the path's size gives an empty remainder for a path shorter than the prefix,
    // where substr would otherwise throw.
    std::string_view path = request.path;
    return path.substr(std::min(prefix.size(), path.size()));
}

// Splits "<MPN>/<name>"; nothing unless there are exactly two parts and no "..".
std::optional<std::pair<std::string, std::string>> two_parts(std::string_view rest) {
    // The check covers the whole text, so any segment containing two dots is refused. For example,
    // "ABC/x.pdf" gives {"ABC","x.pdf"}, while "ABC/sub/x.pdf" splits into three parts and gives
    // nothing.
    if (rest.find("..") != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string> parts = util::split(rest, '/');
    if (parts.size() != 2) {
        return std::nullopt;
    }
    return std::make_pair(parts[0], parts[1]);
}

// A file of the chip's own folder as a reply; not found when it is outside the
// folder, not a regular file or unreadable.
Reply chip_file_reply(const std::string& mpn, const std::string& name, std::string_view content_type) {
    // A failed open and a failed read both give the same 404. The label passed to read_descriptor
    // only names the file in an error that is dropped here.
    std::optional<util::UniqueFd> file = open_chip_file(common::library_root(), mpn, name);
    if (!file) {
        return not_found();
    }
    util::Result<std::string> bytes = util::read_descriptor(file->get(), mpn + "/" + name);
    if (!bytes) {
        return not_found();
    }
    return Reply{200, std::string(content_type), std::move(bytes).value(), {}};
}

}  // namespace

std::string_view asset_content_type(std::string_view file_name) {
    // Only the text after the last dot counts, compared in lowercase. "a.tar.PDF" gives
    // "application/pdf". A name with no dot, or an unlisted extension, gets
    // application/octet-stream.
    size_t dot = file_name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string extension = util::to_lower(file_name.substr(dot + 1));
        for (const ExtensionType& row : k_asset_types) {
            if (row.extension == extension) {
                return row.content_type;
            }
        }
    }
    return "application/octet-stream";
}

ThumbFile thumb_file(std::string_view mpn, std::string_view kind) {
    for (const ThumbKind& row : k_thumb_kinds) {
        if (row.kind == kind) {
            return ThumbFile{std::string(mpn) + std::string(row.suffix), row.content_type};
        }
    }
    // "<base>.<method>" is accepted only with a dot right after the base. For MPN "ABC",
    // "footprint.xyz" names "ABC-footprint.xyz.svg". A slash or ".." in the method is refused with
    // the empty ThumbFile that callers read as not found.
    for (std::string_view base : k_method_kinds) {
        if (kind.size() > base.size() && util::starts_with(kind, base) && kind[base.size()] == '.') {
            std::string_view method = kind.substr(base.size() + 1);
            if (method.find('/') != std::string_view::npos || method.find("..") != std::string_view::npos) {
                return {};
            }
            return ThumbFile{std::string(mpn) + "-" + std::string(kind) + ".svg", "image/svg+xml"};
        }
    }
    return {};
}

Reply get_page(const Request& /*request*/) {
    // The page comes from the built-in assets, not from the library folder.
    std::optional<std::string_view> page = util::find_asset("dashboard/index.html");
    if (!page) {
        return not_found();
    }
    return Reply{200, "text/html; charset=utf-8", std::string(*page), {}};
}

Reply get_library(const Request& request) {
    // The page polls this every few seconds. The entity tag comes from the
    // library's change notices (or, where they cannot be trusted, a walk of
    // the listings), so an unchanged library costs a 304 without a file being
    // read; otherwise the body is written while it is produced.
    static inventory::LibraryWatch watch;
    const fs::path root = common::library_root();
    // The watch is static, so its state carries over from one poll to the next. A failure to
    // compute the key is reported as 500 with the error's one-line text.
    util::Result<std::uint64_t> key = watch.key(root);
    if (!key) {
        return json_reply({{"error", key.error().one_line()}}, 500);
    }
    const std::string tag = key_tag(*key);
    // The reply starts without a body. A stream is attached only when the client's If-None-Match
    // does not match the tag, and conditional_stream_reply then gets both the tag and this reply.
    Reply reply{200, "application/json", {}, {}};
    if (!etag_matches(request.header("if-none-match"), tag)) {
        util::Result<std::shared_ptr<BodySource>> body = library_body(root);
        if (!body) {
            return json_reply({{"error", body.error().one_line()}}, 500);
        }
        reply.stream = std::move(*body);
    }
    return conditional_stream_reply(request, tag, std::move(reply));
}

Reply get_chip(const Request& request) {
    // The whole remainder is taken as the MPN. A failed scan and a missing chip both give 404.
    const std::string mpn(remainder(request, "/api/chip/"));
    util::Result<std::optional<inventory::ChipRow>> row = inventory::scan_chip(mpn);
    if (!row || !*row) {
        return not_found();
    }
    std::string body;
    // This is the same compact object that append_row_json writes for each row of the library
    // listing.
    append_row_json(body, **row);
    return Reply{200, "application/json", std::move(body), {}};
}

Reply get_projects(const Request& /*request*/) {
    return ordered_json_reply(store::to_json(store::load()));
}

Reply get_asset(const Request& request) {
    std::optional<std::pair<std::string, std::string>> parts = two_parts(remainder(request, "/asset/"));
    if (!parts) {
        return not_found();
    }
    return chip_file_reply(parts->first, parts->second, asset_content_type(parts->second));
}

Reply get_thumb(const Request& request) {
    std::optional<std::pair<std::string, std::string>> parts = two_parts(remainder(request, "/thumb/"));
    if (!parts) {
        return not_found();
    }
    ThumbFile file = thumb_file(parts->first, parts->second);
    if (file.name.empty()) {
        return not_found();
    }
    Reply reply = chip_file_reply(parts->first, file.name, file.content_type);
    // The cache header is added only to a successful reply, so a not-found reply carries none.
    if (reply.status == 200) {
        reply.headers.emplace_back("Cache-Control", "public, max-age=60");
    }
    return reply;
}

Reply get_svg(const Request& request) {
    std::string mpn(remainder(request, "/svg/"));
    // Only one fixed file per chip is served here: "<MPN>-footprint.authoritative.svg".
    if (!library::is_safe_mpn(mpn) || mpn.find("..") != std::string::npos) {
        return not_found();
    }
    return chip_file_reply(mpn, mpn + "-footprint.authoritative.svg", "image/svg+xml");
}

}  // namespace kestrel::serve
