#include "mcp_connector/pending_logins.hpp"

namespace tavik::mcp_connector {

CancelReceiver::CancelReceiver(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {
    std::scoped_lock guard(state_->lock);
    ++state_->receivers;
}

CancelReceiver::CancelReceiver(const CancelReceiver& other) : CancelReceiver(other.state_) {}

CancelReceiver::~CancelReceiver() {
    std::scoped_lock guard(state_->lock);
    --state_->receivers;
}

bool CancelReceiver::cancelled() const {
    std::scoped_lock guard(state_->lock);
    return state_->cancelled;
}

bool CancelReceiver::wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock guard(state_->lock);
    return state_->changed.wait_for(guard, limit, [this] { return state_->cancelled; });
}

bool CancelSender::has_receivers() const {
    std::scoped_lock guard(state_->lock);
    return state_->receivers > 0;
}

void CancelSender::cancel() const {
    {
        std::scoped_lock guard(state_->lock);
        state_->cancelled = true;
    }
    state_->changed.notify_all();
}

std::mutex& runtime_lock() {
    static std::mutex lock;
    return lock;
}

ConnectorRuntime& runtime_state() {
    static ConnectorRuntime state;
    return state;
}

std::pair<std::uint64_t, CancelReceiver> begin_login(ConnectorId connector) {
    CancelSender sender;
    CancelReceiver receiver = sender.subscribe();
    std::scoped_lock guard(runtime_lock());
    ConnectorRuntime& runtime = runtime_state();
    const std::uint64_t generation = ++runtime.login_generation;
    auto [at, inserted] = runtime.pending_logins.try_emplace(connector, PendingLogin{generation, sender});
    if (!inserted) {
        const PendingLogin replaced = std::exchange(at->second, PendingLogin{generation, sender});
        if (replaced.cancel.has_receivers()) replaced.cancel.cancel();
    }
    return {generation, receiver};
}

bool cancel_login(ConnectorId connector) {
    std::scoped_lock guard(runtime_lock());
    auto& pending = runtime_state().pending_logins;
    const auto at = pending.find(connector);
    if (at == pending.end()) return false;
    const PendingLogin ended = std::move(at->second);
    pending.erase(at);
    const bool waiting = ended.cancel.has_receivers();
    if (waiting) ended.cancel.cancel();
    return waiting;
}

bool end_login(ConnectorRuntime& runtime, ConnectorId connector, std::uint64_t generation) {
    const auto at = runtime.pending_logins.find(connector);
    if (at == runtime.pending_logins.end() || at->second.generation != generation) return false;
    runtime.pending_logins.erase(at);
    return true;
}

}  // namespace tavik::mcp_connector
