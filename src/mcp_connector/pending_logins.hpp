#pragma once
// The one pending browser sign-in of each connector. A new sign-in, an
// account change or the cancel command ends the one still waiting, and a
// sign-in that was superseded meanwhile finds its generation gone and may
// not store what it got.
//
// The cancel flag has one sending side, kept here, and any number of
// receiving sides held by the running sign-in (its cancel race and its
// loopback listener); the sender can tell whether anybody still waits, so
// cancelling a sign-in whose task has already gone reports nothing
// cancelled.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "mcp_connector/connector_id.hpp"

namespace tavik::mcp_connector {

namespace detail {
struct CancelState {
    std::mutex lock;
    std::condition_variable changed;
    bool cancelled = false;
    int receivers = 0;
};
}  // namespace detail

class CancelReceiver {
public:
    explicit CancelReceiver(std::shared_ptr<detail::CancelState> state);
    CancelReceiver(const CancelReceiver& other);
    CancelReceiver& operator=(const CancelReceiver&) = delete;
    ~CancelReceiver();

    bool cancelled() const;
    // True as soon as the flag is set, false when `limit` passed first.
    bool wait_for(std::chrono::milliseconds limit) const;

private:
    std::shared_ptr<detail::CancelState> state_;
};

class CancelSender {
public:
    CancelSender() : state_(std::make_shared<detail::CancelState>()) {}
    CancelReceiver subscribe() const { return CancelReceiver(state_); }
    bool has_receivers() const;
    void cancel() const;

private:
    std::shared_ptr<detail::CancelState> state_;
};

struct PendingLogin {
    std::uint64_t generation = 0;
    CancelSender cancel;
};

// The connectors' process-wide state that sign-ins share (behind
// `RUNTIME`, see runtime_state()).
struct ConnectorRuntime {
    std::map<ConnectorId, PendingLogin> pending_logins;
    std::uint64_t login_generation = 0;
};

// The `RUNTIME` lock and the state it guards.
std::mutex& runtime_lock();
ConnectorRuntime& runtime_state();

// Registers a new pending sign-in, cancelling the connector's previous one;
// generations start at 1 and are never reused.
std::pair<std::uint64_t, CancelReceiver> begin_login(ConnectorId connector);
// Ends the connector's pending sign-in; whether one was still waiting.
bool cancel_login(ConnectorId connector);
// Closes the pending sign-in when it is still this generation (the caller
// holds runtime_lock()).
bool end_login(ConnectorRuntime& runtime, ConnectorId connector, std::uint64_t generation);

}  // namespace tavik::mcp_connector
