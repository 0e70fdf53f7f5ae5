// The listener and the connections of the dashboard server.
//
// Everything runs on one io_context driven by one thread. Accepting, reading
// and writing are asynchronous, so a connection that sits idle between
// requests (a browser's keep-alive) or trickles its bytes in costs nothing but
// a file descriptor until its deadline passes. A completely read request is
// routed synchronously on that same thread, which makes the handlers run
// strictly one at a time without any locking of their own.
//
// Limits keep one client from exhausting the process: the request line and
// headers together, the body, the time a request may take to arrive, the time
// an idle kept-alive connection is held (shorter for one that never sent a
// request), the connections of one peer, and the number of open connections.
// When that number is reached, a newcomer takes the place of the connection
// that has waited longest for a request, preferring one that never sent any,
// so idle connections can never lock clients out; this machine's own clients
// (the page, heartbeats) are admitted even when no connection is idle.

#include "serve/server.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/addresses.hpp"
#include "common/output.hpp"
#include "serve/router.hpp"
#include "util/text.hpp"

namespace kestrel::serve {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t k_header_limit = 16 * 1024;           // request line and all headers
constexpr std::uint64_t k_body_limit = 1024 * 1024;         // every route's body is small JSON
constexpr auto k_idle_timeout = std::chrono::seconds(60);   // waiting for (the headers of) the next request
constexpr auto k_first_timeout = std::chrono::seconds(10);  // waiting for the first request of a connection
constexpr auto k_body_timeout = std::chrono::seconds(30);   // the body, once the headers are in
constexpr auto k_write_timeout = std::chrono::seconds(30);  // sending one reply
constexpr auto k_drain_timeout = std::chrono::seconds(2);   // reading what a refused client still sends
constexpr std::size_t k_max_connections = 256;              // well below the usual 1024 descriptors
constexpr std::size_t k_loopback_extra = 64;                // this machine's clients beyond that, when none is idle
constexpr std::size_t k_max_per_peer = 32;                  // from one other machine (a browser opens about 6)
constexpr auto k_accept_retry = std::chrono::milliseconds(100);

class Connection;

struct ServerState {
    std::uint16_t port = 0;
    ProxySettings proxies;
    Responder respond = nullptr;
    std::size_t open_connections = 0;
    std::map<std::string, std::size_t> per_peer;  // open connections of each other machine
    std::set<Connection*> waiting;                // connections waiting for a request
    std::uint64_t accepted = 0;                   // connections accepted so far
};

bool is_v4_loopback(const asio::ip::address& address) {
    if (address.is_v4()) {
        return address.to_v4().is_loopback();
    }
    asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_loopback()) {
        return true;
    }
    return v6.is_v4_mapped() && asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
}

// One client connection: read a request, answer it, repeat while the client
// keeps the connection alive. Any error ends this connection only.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // `peer` is the other machine's address, empty for this machine.
    Connection(tcp::socket socket, ServerState& state, std::string peer)
        : m_stream(std::move(socket)), m_state(state), m_peer(std::move(peer)), m_serial(++state.accepted) {
        ++m_state.open_connections;
        if (!m_peer.empty()) {
            ++m_state.per_peer[m_peer];
        }
    }
    ~Connection() {
        m_state.waiting.erase(this);
        --m_state.open_connections;
        if (!m_peer.empty() && --m_state.per_peer[m_peer] == 0) {
            m_state.per_peer.erase(m_peer);
        }
    }

    void start() { read_header(); }

    const std::string& peer() const { return m_peer; }

    // Which of two waiting connections gives way first: one that never sent a
    // request before one that did, then the one accepted earlier.
    bool yields_before(const Connection& other) const {
        if ((m_requests == 0) != (other.m_requests == 0)) {
            return m_requests == 0;
        }
        return m_serial < other.m_serial;
    }

    // Closes a connection waiting for a request to make room for a newcomer;
    // its pending read ends with an error and the connection goes away.
    void evict() {
        m_state.waiting.erase(this);
        close();
    }

private:
    void read_header() {
        m_parser.emplace();
        m_parser->header_limit(k_header_limit);
        m_parser->body_limit(k_body_limit);
        m_stream.expires_after(m_requests == 0 ? k_first_timeout : k_idle_timeout);
        m_state.waiting.insert(this);
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        m_state.waiting.erase(this);
        ++m_requests;
        if (ec) {
            return refuse_or_close(ec);
        }
        const auto& header = m_parser->get();
        boost::optional<std::uint64_t> length = m_parser->content_length();
        if (length && *length > k_body_limit) {
            return refuse(http::status::payload_too_large, "request body too large");
        }
        m_stream.expires_after(k_body_timeout);
        if (!m_parser->is_done() && util::to_lower(std::string(header[http::field::expect])) == "100-continue") {
            // Tell a waiting client to go ahead rather than make it guess.
            m_continue.emplace(http::status::continue_, header.version());
            http::async_write(m_stream, *m_continue, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) {
                    return self->close();
                }
                self->read_body();
            });
            return;
        }
        read_body();
    }

    void read_body() {
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_request(ec); });
    }

    void on_request(beast::error_code ec) {
        if (ec) {
            return refuse_or_close(ec);
        }
        http::request<http::string_body> message = m_parser->release();
        Request request = to_request(message);
        send(m_state.respond(request, m_state.proxies), message.version(), message.keep_alive(),
             message.method() == http::verb::head);
    }

    Request to_request(http::request<http::string_body>& message) {
        Request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        RoutingTarget routing = split_target(request.target, m_state.port);
        request.path = std::move(routing.path);
        request.query = std::move(routing.query);
        for (const auto& field : message) {
            // The first of repeated headers counts.
            request.headers.emplace(util::to_lower(std::string(field.name_string())), std::string(field.value()));
        }
        request.body = std::move(message.body());
        beast::error_code ec;
        tcp::endpoint peer = m_stream.socket().remote_endpoint(ec);
        if (!ec) {
            request.peer_address = peer.address().to_string();
            request.peer_loopback = is_v4_loopback(peer.address());
        }
        return request;
    }

    void send(Reply reply, unsigned version, bool keep_alive, bool head) {
        if (reply.stream && !head && reply.status != 304) {
            return send_stream(std::move(reply), version, keep_alive);
        }
        m_response = {};
        m_response.version(version);
        m_response.result(static_cast<unsigned>(reply.status));
        m_response.set(http::field::content_type, reply.content_type);
        for (const auto& [name, value] : reply.headers) {
            m_response.set(name, value);
        }
        m_response.body() = std::move(reply.body);
        m_response.keep_alive(keep_alive);
        m_response.prepare_payload();
        if (reply.status == 304) {
            // A 304 carries no content, and a length would have to be that of the full reply.
            m_response.erase(http::field::content_length);
        }
        if (head) {
            m_response.body().clear();  // the length stays announced, the bytes are not sent
        }
        m_stream.expires_after(k_write_timeout);
        http::async_write(m_stream, m_response,
                          [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                              if (ec) {
                                  return self->close();  // the client has gone; nothing to report
                              }
                              if (keep_alive) {
                                  return self->read_header();
                              }
                              self->close();
                          });
    }

    // A streamed body: the header, then one chunk per piece the source gives,
    // then the last chunk. A failing source ends the connection without the
    // last chunk, so the client sees an incomplete reply, never a wrong one.
    void send_stream(Reply reply, unsigned version, bool keep_alive) {
        m_source = std::move(reply.stream);
        m_serializer.reset();
        m_stream_response.emplace();
        m_stream_response->version(version);
        m_stream_response->result(static_cast<unsigned>(reply.status));
        m_stream_response->set(http::field::content_type, reply.content_type);
        for (const auto& [name, value] : reply.headers) {
            m_stream_response->set(name, value);
        }
        m_stream_response->keep_alive(keep_alive);
        m_stream_response->chunked(true);
        m_serializer.emplace(*m_stream_response);
        m_stream.expires_after(k_write_timeout);
        http::async_write_header(m_stream, *m_serializer,
                                 [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                                     if (ec) {
                                         return self->close();
                                     }
                                     self->send_piece(keep_alive);
                                 });
    }

    void send_piece(bool keep_alive) {
        m_piece.clear();
        BodySource::Step step = BodySource::Step::Failed;
        try {
            step = m_source->next(m_piece);
        } catch (const std::exception& e) {
            common::err_line(std::string("dashboard server: ") + e.what());
        }
        if (step == BodySource::Step::Failed) {
            m_source.reset();
            return close();
        }
        auto after = [self = shared_from_this(), keep_alive, step](beast::error_code ec, std::size_t) {
            if (ec) {
                self->m_source.reset();
                return self->close();
            }
            if (step == BodySource::Step::More) {
                return self->send_piece(keep_alive);
            }
            self->finish_stream(keep_alive);
        };
        m_stream.expires_after(k_write_timeout);
        if (m_piece.empty()) {
            return step == BodySource::Step::More ? send_piece(keep_alive) : finish_stream(keep_alive);
        }
        asio::async_write(m_stream, http::make_chunk(asio::buffer(m_piece)), std::move(after));
    }

    void finish_stream(bool keep_alive) {
        m_source.reset();
        m_stream.expires_after(k_write_timeout);
        asio::async_write(m_stream, http::make_chunk_last(),
                          [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                              if (ec || !keep_alive) {
                                  return self->close();
                              }
                              self->read_header();
                          });
    }

    // A request that breaks a limit or the protocol gets a plain error reply
    // and the connection closes; a client that went away or timed out is
    // simply closed.
    void refuse_or_close(beast::error_code ec) {
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            return refuse(http::status::request_header_fields_too_large, "request header too large");
        }
        if (ec == http::error::body_limit) {
            return refuse(http::status::payload_too_large, "request body too large");
        }
        if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
            return refuse(http::status::bad_request, "bad request");
        }
        close();
    }

    void refuse(http::status status, const char* text) {
        m_response = {};
        m_response.version(11);
        m_response.result(status);
        m_response.set(http::field::content_type, "text/plain");
        m_response.body() = text;
        m_response.keep_alive(false);
        m_response.prepare_payload();
        m_stream.expires_after(k_write_timeout);
        http::async_write(m_stream, m_response, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                return self->close();
            }
            self->drain();
        });
    }

    // After a refusal: stop sending, then read and discard what the client is
    // still sending for a short while, so the reply is not lost to a reset.
    void drain() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.expires_after(k_drain_timeout);
        drain_some();
    }

    void drain_some() {
        m_stream.async_read_some(asio::buffer(m_scratch),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec) {
                                         return self->close();
                                     }
                                     self->drain_some();
                                 });
    }

    void close() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }

    beast::tcp_stream m_stream;
    ServerState& m_state;
    std::string m_peer;
    std::uint64_t m_serial;
    std::uint64_t m_requests = 0;  // requests begun on this connection
    beast::flat_buffer m_buffer;   // bounded by the parser's header limit
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::optional<http::response<http::empty_body>> m_continue;
    http::response<http::string_body> m_response;
    std::shared_ptr<BodySource> m_source;  // the body being streamed, if any
    std::optional<http::response<http::empty_body>> m_stream_response;
    std::optional<http::response_serializer<http::empty_body>> m_serializer;
    std::string m_piece;  // the chunk being written
    std::array<char, 4096> m_scratch{};
};

class Listener {
public:
    Listener(tcp::acceptor& acceptor, ServerState& state)
        : m_acceptor(acceptor), m_state(state), m_retry(acceptor.get_executor()) {}

    // Whether an accept (or its retry) is waiting; a handler that threw may
    // have broken the chain, and the run loop then starts it again.
    bool waiting() const { return m_waiting; }

    void accept() {
        m_waiting = true;
        m_acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            m_waiting = false;
            if (ec) {
                // Out of descriptors or a connection aborted before it was
                // accepted: wait a moment and keep listening.
                m_waiting = true;
                m_retry.expires_after(k_accept_retry);
                m_retry.async_wait([this](beast::error_code) {
                    m_waiting = false;
                    accept();
                });
                return;
            }
            admit(std::move(socket));
            accept();
        });
    }

private:
    // Starts a connection for `socket`, or closes it when the peer already has
    // its share or no room can be made.
    void admit(tcp::socket socket) {
        beast::error_code ec;
        tcp::endpoint peer = socket.remote_endpoint(ec);
        if (ec) {
            return;  // already gone
        }
        const bool local = is_v4_loopback(peer.address());
        const std::string address = local ? std::string() : peer.address().to_string();
        auto refuse = [&socket] {
            beast::error_code ignored;
            socket.close(ignored);
        };
        if (!local) {
            // A machine at its share makes room among its own connections.
            auto it = m_state.per_peer.find(address);
            if (it != m_state.per_peer.end() && it->second >= k_max_per_peer) {
                if (!evict_one(&address)) {
                    return refuse();
                }
                return start(std::move(socket), address);
            }
        }
        if (m_state.open_connections >= k_max_connections && !evict_one(nullptr) &&
            (!local || m_state.open_connections >= k_max_connections + k_loopback_extra)) {
            return refuse();
        }
        start(std::move(socket), address);
    }

    void start(tcp::socket socket, const std::string& address) {
        std::make_shared<Connection>(std::move(socket), m_state, address)->start();
    }

    // Closes the waiting connection (of `peer` only, when given) that gives
    // way first; false when none waits.
    bool evict_one(const std::string* peer) {
        Connection* victim = nullptr;
        for (Connection* candidate : m_state.waiting) {
            if (peer != nullptr && candidate->peer() != *peer) {
                continue;
            }
            if (victim == nullptr || candidate->yields_before(*victim)) {
                victim = candidate;
            }
        }
        if (victim == nullptr) {
            return false;
        }
        victim->evict();
        return true;
    }

    tcp::acceptor& m_acceptor;
    ServerState& m_state;
    asio::steady_timer m_retry;
    bool m_waiting = false;
};

}  // namespace

util::Status run_server(std::uint16_t port, Responder respond) {
    std::string address = "0.0.0.0:" + std::to_string(port);
    asio::io_context io(1);
    tcp::acceptor acceptor(io);
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return util::Error("bind " + address + ": " + ec.message());
    }

    common::line("kestrel viewer listening on http://" + address);
    common::line("(open in Halyard via `kestrel app`, or visit in any browser)");
    // Where a browser reaches it: through the workspace proxy when there is one.
    common::line("browser address: " + common::viewer_url(port));

    ServerState state;
    state.port = port;
    state.respond = respond;
    state.proxies = proxy_settings_from_environment(&common::container_proxy_host);
    Listener listener(acceptor, state);
    for (;;) {
        if (!listener.waiting()) {
            listener.accept();
        }
        try {
            io.run();
        } catch (const std::exception& e) {
            // A fault in one connection's handling must not stop the others.
            common::err_line(std::string("dashboard server: ") + e.what());
        }
        io.restart();
    }
}

}  // namespace kestrel::serve
