// The dashboard's route table: the page and the read-only library routes of
// the server, the activity slot, and the action routes behind the page's buttons.

#include "dashboard/routes.hpp"

#include <array>

#include "dashboard/actions.hpp"
#include "serve/activity.hpp"
#include "serve/library_routes.hpp"
#include "serve/router.hpp"
#include "util/text.hpp"

namespace kestrel::dashboard {

namespace {

// These wrappers bind the process-wide activity store and the current Unix time, so the activity
// functions fit the handler shape the table needs.
serve::Reply activity_post(const serve::Request& request) {
    return serve::post_activity(request, serve::activity_store(), util::unix_now());
}
serve::Reply activity_get(const serve::Request& request) {
    return serve::get_activity(request, serve::activity_store(), util::unix_now());
}

// The array length must equal the number of entries; the table has 20. Exact entries name one
// path. Prefix entries such as "/api/credentials/" cover every path that starts with the text, and
// a handler like delete_credentials takes the tail with path_rest. The three credential routes are
// marked Access::ThisMachine, while every other route is open to anyone.
constexpr std::array<serve::Route, 20> k_routes{{
    {"GET", serve::Match::Exact, "/", serve::get_page, serve::Access::Anyone},
    {"GET", serve::Match::Exact, "/index.html", serve::get_page, serve::Access::Anyone},
    {"GET", serve::Match::Exact, "/api/library", serve::get_library, serve::Access::Anyone},
    {"GET", serve::Match::Exact, "/api/projects", serve::get_projects, serve::Access::Anyone},
    {"GET", serve::Match::Exact, "/api/activity", activity_get, serve::Access::Anyone},
    {"GET", serve::Match::Exact, "/api/credentials", get_credentials, serve::Access::ThisMachine},
    {"POST", serve::Match::Exact, "/api/activity", activity_post, serve::Access::Anyone},
    {"POST", serve::Match::Exact, "/api/open", post_open, serve::Access::Anyone},
    {"POST", serve::Match::Exact, "/api/reveal", post_reveal, serve::Access::Anyone},
    {"POST", serve::Match::Exact, "/api/deliver", post_deliver, serve::Access::Anyone},
    {"POST", serve::Match::Exact, "/api/orientation", post_orientation, serve::Access::Anyone},
    {"POST", serve::Match::Exact, "/api/credentials", post_credentials, serve::Access::ThisMachine},
    {"GET", serve::Match::Prefix, "/api/chip/", serve::get_chip, serve::Access::Anyone},
    {"GET", serve::Match::Prefix, "/asset/", serve::get_asset, serve::Access::Anyone},
    {"GET", serve::Match::Prefix, "/thumb/", serve::get_thumb, serve::Access::Anyone},
    {"GET", serve::Match::Prefix, "/svg/", serve::get_svg, serve::Access::Anyone},
    {"POST", serve::Match::Prefix, "/api/validate/", post_validate, serve::Access::Anyone},
    {"POST", serve::Match::Prefix, "/api/thumbnails/", post_thumbnails, serve::Access::Anyone},
    {"POST", serve::Match::Prefix, "/api/refetch/", post_refetch, serve::Access::Anyone},
    {"DELETE", serve::Match::Prefix, "/api/credentials/", delete_credentials, serve::Access::ThisMachine},
}};

}  // namespace

// Passes the request, the proxy settings and the fixed table to serve::route_request, which picks
// the route and runs its handler.
serve::Reply route_request(const serve::Request& request, const serve::ProxySettings& proxies) {
    return serve::route_request(request, proxies, k_routes);
}

}  // namespace kestrel::dashboard
