/*
 * Picks the route for a request and applies the host, origin and credential checks before calling
 * it. split_target strips a "/proxy/<port>" prefix only when it is followed by '/' or the end.
 * With port 8080, "/proxy/8080/api/library?x=1" gives path "/api/library" and query "x=1", and
 * "/proxy/8080" gives "/". "/proxy/80801" is kept as it is.
 */
#include "serve/router.hpp"

#include <exception>
#include <optional>

#include "util/text.hpp"

namespace kestrel::serve {

namespace {

// Two passes let an exact path win over any prefix route, wherever either sits in the table.
// Within each pass, the earliest matching row wins.
const Route* find_route(std::span<const Route> routes, std::string_view method, std::string_view path) {
    for (const Route& route : routes) {
        if (route.match == Match::Exact && route.method == method && route.path == path) {
            return &route;
        }
    }
    for (const Route& route : routes) {
        if (route.match == Match::Prefix && route.method == method && util::starts_with(path, route.path)) {
            return &route;
        }
    }
    return nullptr;
}

// Returns nothing for an absent header, so origin_allowed can tell that case apart from a present
// value. The name must be lowercase, because the server stores header keys lowercased.
std::optional<std::string> header_if_present(const Request& request, const std::string& name) {
    auto it = request.headers.find(name);
    if (it == request.headers.end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace

RoutingTarget split_target(std::string_view target, std::uint16_t port) {
    RoutingTarget out;
    size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    if (question != std::string_view::npos) {
        out.query = std::string(target.substr(question + 1));
    }
    std::string prefix = "/proxy/" + std::to_string(port);
    if (util::starts_with(path, prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/')) {
        path.remove_prefix(prefix.size());
    }
    out.path = path.empty() ? std::string("/") : std::string(path);
    return out;
}

Reply route_request(const Request& request, const ProxySettings& proxies, std::span<const Route> routes) {
    // A page on a rebound domain name, or another site's page, gets nothing.
    if (!host_allowed(request.header("host"), proxies)) {
        return json_reply({{"error", "host not allowed"}}, 403);
    }
    // Only POST and DELETE are checked against the Origin header; other methods pass straight to
    // routing.
    if ((request.method == "POST" || request.method == "DELETE") &&
        !origin_allowed(header_if_present(request, "origin"), request.header("host"), proxies)) {
        return json_reply({{"error", "cross-origin request refused"}}, 403);
    }
    const Route* route = find_route(routes, request.method, request.path);
    if (route == nullptr) {
        return not_found();
    }
    // The peer check runs only after a route matched, so an unknown path still gets a plain 404.
    if (route->access == Access::ThisMachine && !credentials_allowed(request.peer_loopback, proxies)) {
        return json_reply({{"error", "credentials are only served to this machine"}}, 403);
    }
    // Only std::exception is caught and turned into a 500 carrying its what() text.
    try {
        return route->handler(request);
    } catch (const std::exception& e) {
        return json_reply({{"error", std::string("internal error: ") + e.what()}}, 500);
    }
}

}  // namespace kestrel::serve
