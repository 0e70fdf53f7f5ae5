#pragma once
// The dashboard's routes: every request the dashboard server answers.

#include "serve/guard.hpp"
#include "serve/http.hpp"

namespace kestrel::dashboard {

// Answers one request through the dashboard's route table, after the checks
// of serve::route_request. Never throws.
serve::Reply route_request(const serve::Request& request, const serve::ProxySettings& proxies);

}  // namespace kestrel::dashboard
