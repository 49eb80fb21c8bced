#pragma once
// The WebSocket client of the live collaboration session, on Boost.Beast.
// Boost.Asio and the run time's standalone Asio cannot share a translation
// unit, so this header shows neither: every operation runs on one network
// thread of the process ("collab-net") and reports through a
// callback, which the caller turns into a task (collab_connection.cpp).
//
// "wss" runs TLS with the system's trust store, peer and host name
// verified. A socket is split into its two halves: one read loop that
// delivers every message as it arrives, and writes, one at a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavik::server::collab::reconnect {

// Whether a failed attempt reached the server.
enum class Reach {
    Unreachable,  // no TCP connection to the host in time
    Answered,     // everything else
};
std::string_view to_string(Reach reach);

// Where one socket goes: the parts of a "ws"/"wss" URL.
struct Endpoint {
    bool tls = false;
    std::string host;  // without IPv6 brackets
    std::uint16_t port = 0;
    std::string host_header;  // as the handshake's Host names it
    std::string target;  // path and query; carries the bearer, never logged
};

// The server's answer to an upgrade it refused.
struct HttpAnswer {
    std::uint16_t status = 0;
    std::string body;
};

struct SocketError {
    Reach reach = Reach::Answered;
    std::string message;
    std::optional<HttpAnswer> answer;
};

// One message of the read loop. The loop ends after `Close`, `Error` or
// `End`.
struct Inbound {
    enum class Kind { Text, Close, Error, End };
    Kind kind = Kind::End;
    std::string text;                   // Text: the message; Error: what failed
    std::optional<std::uint16_t> code;  // Close: the close frame's code, if it had one
};

class WebSocket {
public:
    virtual ~WebSocket() = default;
    // Starts the read loop; `deliver` is called on the network thread, in
    // arrival order, once per message.
    virtual void start_reading(std::function<void(Inbound)> deliver) = 0;
    // Writes one text message; `done` gets the error text of a failed write.
    virtual void write(std::string text, std::function<void(std::optional<std::string>)> done) = 0;
    // Drops both halves: pending operations end with an error.
    virtual void close() = 0;
};

// An attempt in progress; cancel() ends it with an error.
class PendingOpen {
public:
    virtual ~PendingOpen() = default;
    virtual void cancel() = 0;
};

using OpenDone = std::function<void(std::expected<std::shared_ptr<WebSocket>, SocketError>)>;

// Resolves and connects within `connect_limit` (then "connect timed out",
// Unreachable), runs TLS for a secure endpoint and the WebSocket handshake
// (Answered on failure, with the server's answer when it refused the
// upgrade). `done` is called exactly once, on the network thread.
std::shared_ptr<PendingOpen> open_socket(Endpoint endpoint, std::chrono::milliseconds connect_limit,
                                         OpenDone done);

}  // namespace tavik::server::collab::reconnect
