#pragma once
// The product server's collaboration WebSocket for the tests of the live
// session: a Boost.Beast server on 127.0.0.1 (a port of its own) that
// serves upgrades to /v0/ws/canvas/{project} and relays every other
// request to the product-server stand-in, so that the client's one base
// URL reaches both (the token refresh after a refused upgrade included).
//
// An upgrade is accepted when its "token" query is a bearer the stand-in
// knows, else refused with 401. Per test, scripts decide what the next
// attempts meet, one script per attempt: a refused upgrade (401, 403,
// 500 …), frames sent right after the upgrade (welcome, peers), a close
// with a code (4409, 4403) or a dropped connection. An accepted socket
// echoes every "ops", "doc.update" and "doc.sync" frame that carries a
// text "commit_id", as the server acknowledges them, and notes how the
// client ended it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavik::test {

class ProductServerStandIn;

struct WsScript {
    // Refuses the upgrade with this status and body.
    std::optional<int> refuse_status;
    std::string refuse_body;
    // Sent right after the upgrade, in order.
    std::vector<std::string> frames;
    // After the frames: closes with this code, or drops the connection
    // (no close frame).
    std::optional<std::uint16_t> close_code;
    bool drop = false;
    bool echo_acks = true;
};

class WsPeer {
public:
    explicit WsPeer(ProductServerStandIn& stand_in);
    ~WsPeer();
    WsPeer(const WsPeer&) = delete;
    WsPeer& operator=(const WsPeer&) = delete;

    // "http://127.0.0.1:<port>": the base URL to configure the client with.
    std::string base_url() const;

    // The next attempts meet these scripts, one each; later ones are
    // accepted and echo.
    void script(std::vector<WsScript> scripts);

    // On the newest accepted socket.
    void send(std::string text);
    void close(std::uint16_t code);

    // Every upgrade request's target (path and query), in arrival order.
    std::vector<std::string> targets() const;
    // Text frames received on all sockets, in arrival order.
    std::vector<std::string> received() const;
    std::size_t accepted() const;
    // How the client ended each accepted socket, in order: its close
    // frame's code, or 1006 when the connection just ended without one.
    // Sockets this peer closed itself are not listed.
    std::vector<std::uint16_t> client_closes() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavik::test
