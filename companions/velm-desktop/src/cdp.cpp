/*
 * Implements the DevTools connection by starting one Boost.Beast asynchronous operation at a time
 * on the connection's own io_context, each with a completion flag, then pumping the context with
 * run_until until the flag is set or the deadline passes. open connects and handshakes. call
 * writes a numbered command and reads until the reply with that id arrives, queueing any message
 * without an id as an event. wait_event drains that queue before reading more. A timeout or socket
 * error marks the connection broken, after which every later call and every read fails at once.
 */
#include "cdp.hpp"

#include <deque>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace velm {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using kestrel::util::Error;
using kestrel::util::Result;

namespace {

// Screenshots and in-page downloads come back as Base64 text in one message.
constexpr std::uint64_t k_max_message = 512ull * 1024 * 1024;

}  // namespace

// The async handlers capture locals by reference. That is sound only because run_until never
// returns before the handler has run: on a timeout, closing the socket and calling run() drive it
// to completion.
struct CdpConnection::Impl {
    net::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    beast::flat_buffer buffer;
    // Messages without an id that arrived while call waited for its reply, oldest first;
    // wait_event consumes them before touching the socket.
    std::deque<util_json> events;
    // Each call takes the next id, starting at 1, so its reply can be recognised by id alone.
    long long next_id = 1;
    bool broken = false;

    // Runs the io_context until `done` or the deadline; on the deadline the
    // socket is shut so the pending handler finishes with an error.
    bool run_until(const bool& done, Deadline deadline) {
        // A context that ran out of work stays stopped and would return 0 at once, so it is
        // restarted before each wait.
        ioc.restart();
        while (!done) {
            // A return of 0 means either the deadline passed or the context ran out of work.
            // Checking `done` and the clock tells the cases apart.
            if (ioc.run_one_until(deadline) == 0) {
                if (done) {
                    break;
                }
                if (Clock::now() >= deadline) {
                    broken = true;
                    beast::error_code ignored;
                    // Closing the socket cancels the pending operation. run() then executes its
                    // handler with an error, so nothing it captured is touched after this returns.
                    beast::get_lowest_layer(ws).socket().close(ignored);
                    ioc.restart();
                    ioc.run();
                    return false;
                }
                ioc.restart();
            }
        }
        return true;
    }

    // Reads one message; nullopt with `error` set on failure.
    std::optional<util_json> read_message(Deadline deadline, std::string& error) {
        if (broken) {
            error = "connection already failed";
            return std::nullopt;
        }
        bool done = false;
        beast::error_code ec;
        // Cleared so the buffer holds exactly one message per read.
        buffer.clear();
        ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        if (!run_until(done, deadline)) {
            error = "timed out";
            return std::nullopt;
        }
        if (ec) {
            broken = true;
            error = ec.message();
            return std::nullopt;
        }
        util_json message = kestrel::util::parse_json(beast::buffers_to_string(buffer.data()));
        // A message that is not JSON fails only this read; `broken` stays false, so the connection
        // can still be used.
        if (message.is_discarded()) {
            error = "the browser sent a message that is not JSON";
            return std::nullopt;
        }
        return message;
    }
};

// A moved-from connection has a null m_impl, which the destructor checks for.
CdpConnection::CdpConnection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
CdpConnection::CdpConnection(CdpConnection&&) noexcept = default;
CdpConnection& CdpConnection::operator=(CdpConnection&&) noexcept = default;
CdpConnection::~CdpConnection() {
    if (m_impl && !m_impl->broken) {
        // A plain socket close: the browser drops the client at once, and a
        // closing handshake would only cost a round trip.
        beast::error_code ignored;
        beast::get_lowest_layer(m_impl->ws).socket().close(ignored);
    }
}

Result<CdpConnection> CdpConnection::open(int port, const std::string& path, Deadline deadline) {
    auto impl = std::make_unique<Impl>();
    // Raised to k_max_message so that replies carrying large Base64 payloads are not rejected as
    // too big.
    impl->ws.read_message_max(k_max_message);
    bool done = false;
    beast::error_code ec;
    // Always loopback; the port is narrowed to 16 bits.
    net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    beast::get_lowest_layer(impl->ws).async_connect(endpoint, [&](beast::error_code e) {
        ec = e;
        done = true;
    });
    if (!impl->run_until(done, deadline)) {
        return Error("connecting to 127.0.0.1:" + std::to_string(port) + ": timed out");
    }
    if (ec) {
        return Error("connecting to 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    }
    // Disables Nagle's algorithm so that small command frames are sent without waiting.
    beast::get_lowest_layer(impl->ws).socket().set_option(net::ip::tcp::no_delay(true));
    done = false;
    impl->ws.async_handshake("127.0.0.1:" + std::to_string(port), path, [&](beast::error_code e) {
        ec = e;
        done = true;
    });
    if (!impl->run_until(done, deadline)) {
        return Error("DevTools handshake on port " + std::to_string(port) + ": timed out");
    }
    if (ec) {
        return Error("DevTools handshake for " + path + ": " + ec.message());
    }
    return CdpConnection(std::move(impl));
}

Result<util_json> CdpConnection::call(const std::string& method, const util_json& params, Deadline deadline) {
    Impl& s = *m_impl;
    if (s.broken) {
        return Error(method + ": connection already failed");
    }
    const long long id = s.next_id++;
    util_json message = {{"id", id}, {"method", method}, {"params", params}};
    // With the replace handler, invalid UTF-8 inside params is substituted instead of making dump
    // throw.
    const std::string text = message.dump(-1, ' ', false, util_json::error_handler_t::replace);
    bool done = false;
    beast::error_code ec;
    // Commands go out as text frames.
    s.ws.text(true);
    s.ws.async_write(net::buffer(text), [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    if (!s.run_until(done, deadline)) {
        return Error(method + ": timed out");
    }
    if (ec) {
        s.broken = true;
        return Error(method + ": " + ec.message());
    }
    for (;;) {
        std::string error;
        std::optional<util_json> reply = s.read_message(deadline, error);
        if (!reply) {
            return Error(method + ": " + error);
        }
        auto rid = reply->find("id");
        // Messages without an id are events, kept for wait_event.
        if (rid == reply->end()) {
            s.events.push_back(std::move(*reply));
            continue;
        }
        // Replies with another id, or with a non-integer id, are dropped. If this call sent id 3,
        // a reply with id 2 is skipped.
        if (!rid->is_number_integer() || rid->get<long long>() != id) {
            continue;
        }
        auto err = reply->find("error");
        if (err != reply->end()) {
            // An error that is not an object, or that has no message, is reported as "protocol
            // error".
            std::string text_err =
                err->is_object() ? err->value("message", std::string("protocol error")) : std::string("protocol error");
            return Error(method + ": " + text_err);
        }
        auto result = reply->find("result");
        // A reply with neither error nor result yields an empty object.
        return result == reply->end() ? util_json::object() : *result;
    }
}

Result<util_json> CdpConnection::wait_event(const std::function<bool(const util_json&)>& match, Deadline deadline) {
    Impl& s = *m_impl;
    // Queued events that do not match are discarded, not put back.
    while (!s.events.empty()) {
        util_json event = std::move(s.events.front());
        s.events.pop_front();
        if (match(event)) {
            return event;
        }
    }
    for (;;) {
        std::string error;
        std::optional<util_json> message = s.read_message(deadline, error);
        if (!message) {
            return Error(error);
        }
        // Only messages with a method are offered to match. Others, such as stray replies, and
        // events that do not match are dropped.
        if (message->contains("method") && match(*message)) {
            return *message;
        }
    }
}

}  // namespace velm
