#pragma once
// Routing: the path rules in front of a route table and the checks every
// request passes before its route is called. The table itself is the
// dashboard's (dashboard/routes.cpp).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "serve/guard.hpp"
#include "serve/http.hpp"

namespace kestrel::serve {

// The routing path and the query of a raw request target. The path is the
// target up to the first '?', with a leading "/proxy/<port>" (the server's own
// port) removed and an empty remainder read as "/"; nothing is percent-decoded.
struct RoutingTarget {
    std::string path;
    std::string query;
};
RoutingTarget split_target(std::string_view target, std::uint16_t port);

using Handler = Reply (*)(const Request&);

enum class Match { Exact, Prefix };

// Who may call a route beyond the checks every request passes.
enum class Access {
    Anyone,
    ThisMachine,  // vendor passwords: loopback peers, or everyone behind a workspace proxy
};

// One row of a route table.
struct Route {
    std::string_view method;
    Match match;
    std::string_view path;
    Handler handler;
    Access access;
};

// Answers one request: applies the host, origin and credential-peer checks
// (403 with a JSON error), then the route table by method, exact path and
// path prefix (exact paths first). Anything not in the table, every HEAD, PUT, PATCH and OPTIONS
// included, gets the plain not-found reply. Never throws: a handler's
// exception becomes 500 {"error":...}.
Reply route_request(const Request& request, const ProxySettings& proxies, std::span<const Route> routes);

// What the server calls for every request: the router with a table bound in.
using Responder = Reply (*)(const Request& request, const ProxySettings& proxies);

}  // namespace kestrel::serve
