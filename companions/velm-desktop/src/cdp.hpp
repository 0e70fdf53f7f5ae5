#pragma once
// A DevTools protocol connection over a loopback WebSocket. Every call carries
// a deadline: the socket work runs on a private io_context that is never run
// past it, so a browser that stops answering cannot hang the caller.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "util/error.hpp"
#include "util/json_file.hpp"

namespace velm {

using util_json = kestrel::util::json;
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline after(std::chrono::milliseconds ms) {
    return Clock::now() + ms;
}

class CdpConnection {
public:
    // Connects to ws://127.0.0.1:<port><path> and completes the handshake.
    // Fails with the socket's or the handshake's reason, or "timed out".
    static kestrel::util::Result<CdpConnection> open(int port, const std::string& path, Deadline deadline);

    CdpConnection(CdpConnection&&) noexcept;
    CdpConnection& operator=(CdpConnection&&) noexcept;
    ~CdpConnection();

    // Sends one command and waits for its answer; returns the `result` member.
    // A protocol error answer fails with its message.
    kestrel::util::Result<util_json> call(const std::string& method, const util_json& params, Deadline deadline);

    // Waits for an event for which `match` is true (events that arrived while
    // waiting for answers count too) and returns its whole message.
    kestrel::util::Result<util_json> wait_event(const std::function<bool(const util_json&)>& match, Deadline deadline);

private:
    struct Impl;
    explicit CdpConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velm
