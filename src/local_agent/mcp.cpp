#include "local_agent/mcp.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "local_agent/mcp_registry.hpp"
#include "local_agent/pending_tool_calls.hpp"
#include "server/agent_turns.hpp"
#include "utils/uuid.hpp"

namespace tavik::local_agent::mcp {

// ---- Card channels ----------------------------------------------------------

bool CardChannel::send(CardEvent event) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        events_.push_back(std::move(event));
    }
    ready_.notify_all();
    return true;
}

void CardChannel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

bool CardChannel::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::optional<CardEvent> CardChannel::receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [&] { return closed_ || !events_.empty(); });
    if (events_.empty()) return std::nullopt;
    CardEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

// ---- Tokens -------------------------------------------------------------------

std::string new_turn_token() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The system's generator behind Uuid::v4 still gives 122 random bits;
        // two of them make the token's 128.
        const auto a = utils::Uuid::v4().bytes();
        const auto b = utils::Uuid::v4().bytes();
        for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(a[i] ^ b[(i + 7) % 16]);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (const unsigned char byte : bytes) {
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    return out;
}

// ---- The bridge -----------------------------------------------------------------

namespace {

struct BridgeSlot {
    std::once_flag once;
    std::expected<McpBridge*, std::string> bridge = std::unexpected(std::string("mcp bind: not started"));
    std::atomic<McpBridge*> ready{nullptr};
};

BridgeSlot& bridge_slot() {
    static BridgeSlot slot;
    return slot;
}

std::vector<nlohmann::json> end_turn_state(BridgeState& state) {
    std::lock_guard lock(state.mutex);
    state.route.reset();
    for (auto& [id, channel] : state.card_senders) channel->close();
    state.card_senders.clear();
    for (auto& card : state.open_cards) {
        if (card.channel) card.channel->close();
    }
    state.open_cards.clear();
    state.pages.clear();
    return std::exchange(state.recorded_calls, {});
}

}  // namespace

McpBridge::McpBridge(std::shared_ptr<Registry> registry, std::uint16_t port)
    : registry_(std::move(registry)), port_(port) {}

std::expected<McpBridge*, std::string> McpBridge::instance() {
    BridgeSlot& slot = bridge_slot();
    std::call_once(slot.once, [&] {
        auto registry = std::make_shared<Registry>();
        auto port = start_mcp_server(registry);
        if (!port) {
            slot.bridge = std::unexpected(port.error());
            return;
        }
        // Lives as long as the process, like its accept thread.
        auto* bridge = new McpBridge(registry, *port);
        slot.bridge = bridge;
        slot.ready.store(bridge, std::memory_order_release);
        set_pending_receiver([](std::string_view id, const std::string& result, bool is_error) {
            McpBridge* bound_bridge = McpBridge::bound();
            return bound_bridge && bound_bridge->send_in(id, CardEvent{CardEvent::Kind::Answer, result, is_error});
        });
    });
    return slot.bridge;
}

McpBridge* McpBridge::bound() { return bridge_slot().ready.load(std::memory_order_acquire); }

namespace {
std::atomic<bool> mcp_bridge_shut_down{false};
}  // namespace

bool bridge_shut_down() { return mcp_bridge_shut_down.load(std::memory_order_acquire); }

void McpBridge::shutdown(std::chrono::milliseconds wait) {
    McpBridge* bridge = bound();
    if (!bridge) return;
    mcp_bridge_shut_down.store(true, std::memory_order_release);
    for (const auto& state : bridge->all_turns()) end_turn_state(*state);
    Registry& registry = *bridge->registry_;
    std::function<void()> stop_server;
    {
        std::lock_guard lock(registry.mutex);
        stop_server = std::exchange(registry.stop_server, {});
    }
    if (stop_server) stop_server();
    std::unique_lock lock(registry.mutex);
    registry.requests_done.wait_for(lock, wait, [&] { return registry.requests_in_flight == 0; });
}

TurnBridge McpBridge::begin_turn(TurnOptions options) {
    std::optional<std::string> message_id = std::move(options.message_id);
    if (!message_id) message_id = server::agent::turn::active_agent_message_id();

    auto state = std::make_shared<BridgeState>();
    TurnRoute route;
    route.paging = options.paging;
    route.app = options.app;
    route.tools = std::move(options.tools);
    route.message_id = message_id;
    route.server_tool = std::move(options.server_tool);
    route.post_frames = std::move(options.post_frames);
    route.app_state = std::move(options.app_state);
    route.leave_cards_open = options.leave_cards_open;
    state->route = std::move(route);
    state->tool_result_note = std::move(options.tool_result_note);

    std::string token = new_turn_token();
    {
        std::lock_guard lock(registry_->mutex);
        registry_->turns[token] = state;
        if (message_id) registry_->tokens_by_message.emplace(*message_id, token);
    }
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/mcp/" + token;
    return TurnBridge(std::move(url), std::move(token), std::move(state));
}

void McpBridge::unregister(const std::string& token) {
    SharedState gone;
    std::lock_guard lock(registry_->mutex);
    const auto found = registry_->turns.find(token);
    if (found != registry_->turns.end()) {
        gone = std::move(found->second);
        registry_->turns.erase(found);
    }
    for (auto it = registry_->tokens_by_message.begin(); it != registry_->tokens_by_message.end();) {
        it = it->second == token ? registry_->tokens_by_message.erase(it) : std::next(it);
    }
}

SharedState McpBridge::find(std::string_view token) {
    std::lock_guard lock(registry_->mutex);
    const auto found = registry_->turns.find(token);
    return found == registry_->turns.end() ? nullptr : found->second;
}

std::vector<SharedState> McpBridge::turns_of(std::string_view message_id) {
    std::vector<SharedState> out;
    std::lock_guard lock(registry_->mutex);
    const auto [first, last] = registry_->tokens_by_message.equal_range(message_id);
    for (auto it = first; it != last; ++it) {
        const auto found = registry_->turns.find(it->second);
        if (found != registry_->turns.end()) out.push_back(found->second);
    }
    return out;
}

std::vector<SharedState> McpBridge::all_turns() {
    std::vector<SharedState> out;
    std::lock_guard lock(registry_->mutex);
    for (const auto& [token, state] : registry_->turns) out.push_back(state);
    return out;
}

std::vector<nlohmann::json> McpBridge::take_recorded_calls(std::optional<std::string> message_id) {
    if (!message_id) message_id = server::agent::turn::active_agent_message_id();
    if (!message_id) return {};
    std::vector<nlohmann::json> out;
    std::lock_guard registry_lock(registry_->mutex);
    const auto [first, last] = registry_->tokens_by_message.equal_range(*message_id);
    for (auto it = first; it != last; ++it) {
        const auto found = registry_->turns.find(it->second);
        if (found == registry_->turns.end()) continue;
        std::lock_guard turn_lock(found->second->mutex);
        auto& calls = found->second->recorded_calls;
        std::move(calls.begin(), calls.end(), std::back_inserter(out));
        calls.clear();
    }
    return out;
}

bool McpBridge::send_in(std::string_view card_id, CardEvent event) {
    std::lock_guard registry_lock(registry_->mutex);
    for (const auto& [token, state] : registry_->turns) {
        std::shared_ptr<CardChannel> channel;
        {
            std::lock_guard turn_lock(state->mutex);
            const auto found = state->card_senders.find(std::string(card_id));
            if (found == state->card_senders.end()) continue;
            channel = found->second;
            if (event.kind == CardEvent::Kind::Answer) state->card_senders.erase(found);
        }
        channel->send(std::move(event));  // a waiter that went is no failure
        return true;
    }
    return false;
}

std::vector<std::string> McpBridge::pending_for_turn(std::string_view message_id) {
    std::set<std::string> ids;
    for (const auto& state : turns_of(message_id)) {
        std::lock_guard lock(state->mutex);
        for (const auto& [id, channel] : state->card_senders) ids.insert(id);
        for (const auto& card : state->open_cards) ids.insert(card.id);
    }
    return {ids.begin(), ids.end()};
}

// ---- Turn handles -----------------------------------------------------------------

TurnBridge::TurnBridge(std::string url, std::string token, SharedState state)
    : url_(std::move(url)), token_(std::move(token)), state_(std::move(state)) {}

TurnBridge::TurnBridge(TurnBridge&& other) noexcept
    : url_(std::move(other.url_)), token_(std::exchange(other.token_, {})), state_(std::move(other.state_)) {}

TurnBridge& TurnBridge::operator=(TurnBridge&& other) noexcept {
    if (this != &other) {
        TurnBridge dropped(std::move(*this));
        url_ = std::move(other.url_);
        token_ = std::exchange(other.token_, {});
        state_ = std::move(other.state_);
    }
    return *this;
}

TurnBridge::~TurnBridge() {
    if (!state_) return;
    end_turn_state(*state_);
    if (McpBridge* bridge = McpBridge::bound(); bridge && !token_.empty()) bridge->unregister(token_);
}

std::vector<nlohmann::json> TurnBridge::end_turn() { return end_turn_state(*state_); }

std::vector<nlohmann::json> TurnBridge::recorded_calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->recorded_calls;
}

std::expected<nlohmann::json, std::string> TurnBridge::native_call(std::string name, nlohmann::json arguments,
                                                                   std::string call_id) const {
    nlohmann::json params = nlohmann::json::object();
    params["name"] = std::move(name);
    params["arguments"] = std::move(arguments);
    params["_meta"] = nlohmann::json::object({{"callId", std::move(call_id)}});
    std::promise<nlohmann::json> promise;
    std::future<nlohmann::json> future = promise.get_future();
    try {
        std::thread worker([state = state_, params = std::move(params), promise = std::move(promise)]() mutable {
            try {
                promise.set_value(call_tool(state, params));
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        });
        worker.join();
        return future.get();
    } catch (...) {
        return std::unexpected(std::string("The native subscription tool worker was interrupted."));
    }
}

}  // namespace tavik::local_agent::mcp
