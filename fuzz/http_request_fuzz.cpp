// Fuzz target for the dashboard server's request path without a socket: the
// wire bytes go through the same HTTP parser and limits as a connection's,
// become the same Request, and the dashboard's whole route table answers it
// (host, origin and peer checks, routing, every handler) over a small library
// in a private folder. PATH holds only an empty folder there, so the routes
// that start programs fail to start them instead of starting anything.
//
// The first input byte sets who is asking: bit 0 a loopback peer, bit 1 a
// configured workspace proxy. Every JSON reply sent as it is must parse.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "dashboard/routes.hpp"
#include "sandbox.hpp"
#include "serve/router.hpp"
#include "util/text.hpp"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::uint16_t k_port = 8786;

// One complete chip and one bare folder, made once.
void make_library(const fs::path& library) {
    const fs::path chip = library / "QX100";
    fs::create_directories(chip);
    fs::create_directories(library / "EMPTY1");
    std::ofstream(chip / "info.json")
        << R"({"mpn":"QX100","manufacturer":"Texas Instruments","package":"SOIC-8",)"
        << R"("fetched_via_chain":[{"source":"mouser","outcome":"ok","note":null,"at":1}]})";
    std::ofstream(chip / "QX100.pdf") << "%PDF-1.4\n%%EOF\n";
    std::ofstream(chip / "QX100.kicad_sym") << "(kicad_symbol_lib (symbol \"QX100\"))";
    std::ofstream(chip / "QX100.kicad_mod") << "(footprint \"SOIC-8\" (pad 1 smd rect (at 0 0) (size 1 1)))";
    std::ofstream(chip / "QX100-footprint.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    std::ofstream(chip / "QX100-thumbs.json") << R"({"up_axis":"z"})";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    static const bool ready = [] {
        make_library(fuzz::sandbox().library);
        return true;
    }();
    (void)ready;
    if (size == 0) {
        return 0;
    }
    const uint8_t who = data[0];

    // The server's parser with the server's limits.
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(1024 * 1024);
    parser.eager(true);
    beast::error_code ec;
    size_t at = 1;
    while (at < size && !parser.is_done()) {
        size_t used = parser.put(boost::asio::buffer(data + at, size - at), ec);
        at += used;
        if (ec == http::error::need_more) {
            ec = {};
            break;
        }
        if (ec || used == 0) {
            break;
        }
    }
    if (!ec && !parser.is_done()) {
        parser.put_eof(ec);
    }
    if (ec || !parser.is_done()) {
        return 0;
    }
    http::request<http::string_body> message = parser.release();

    // The Request the server builds from it.
    serve::Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    serve::RoutingTarget routing = serve::split_target(request.target, k_port);
    request.path = std::move(routing.path);
    request.query = std::move(routing.query);
    for (const auto& field : message) {
        request.headers.emplace(util::to_lower(std::string(field.name_string())), std::string(field.value()));
    }
    request.body = std::move(message.body());
    request.peer_loopback = (who & 1) != 0;
    request.peer_address = request.peer_loopback ? "127.0.0.1" : "192.0.2.7";

    serve::ProxySettings proxies;
    if (who & 2) {
        proxies.hosts = {"kestrel.proxy.example"};
        proxies.template_ = "https://{{port}}-box.proxy.example/";
        proxies.configured = true;
    }

    serve::Reply reply = dashboard::route_request(request, proxies);
    if (reply.status < 100 || reply.status > 599) {
        std::abort();
    }
    bool encoded = reply.status == 304;
    for (const auto& [name, value] : reply.headers) {
        encoded = encoded || util::to_lower(name) == "content-encoding";
    }
    if (reply.content_type == "application/json" && !encoded &&
        util::parse_json(serve::whole_body(reply)).is_discarded()) {
        std::abort();
    }
    return 0;
}
