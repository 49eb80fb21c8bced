#include "server/agent_turns.hpp"

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "utils/json/value.hpp"

namespace tavik::server::agent::turn {

namespace {

using TurnMarks = std::unordered_map<std::string, std::chrono::steady_clock::time_point>;

struct ActiveTable {
    std::mutex mutex;
    std::unordered_map<std::string, AgentTurnContext> turns;  // guarded by mutex
    // Stops that came before their turn was claimed (the start is queued on
    // the async pool, the stop is answered at once), by message id.
    TurnMarks early_cancels;  // guarded by mutex
    // Message ids whose turn just ended: a stop for one of them crossed the
    // turn's end (or is the page cleaning up), and must not be kept for a
    // retry of the same message.
    TurnMarks recently_finished;  // guarded by mutex
};

// An early stop is kept long enough for its turn's start to reach the
// claim; the table stays small whatever the page sends.
constexpr auto kEarlyCancelLifetime = std::chrono::seconds(10);
constexpr std::size_t kMaxEarlyCancels = 64;

// Both kinds of mark live as long as an early stop and stay as few.
void keep_turn_mark(TurnMarks& marks, const std::string& message_id) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(marks, [&](const auto& entry) { return now - entry.second > kEarlyCancelLifetime; });
    if (marks.size() >= kMaxEarlyCancels) {
        auto oldest = marks.begin();
        for (auto it = marks.begin(); it != marks.end(); ++it) {
            if (it->second < oldest->second) oldest = it;
        }
        marks.erase(oldest);
    }
    marks.insert_or_assign(message_id, now);
}

bool fresh_turn_mark(const TurnMarks& marks, const std::string& message_id) {
    const auto it = marks.find(message_id);
    return it != marks.end() && std::chrono::steady_clock::now() - it->second <= kEarlyCancelLifetime;
}

void keep_early_cancel(ActiveTable& active, const std::string& message_id) {
    if (fresh_turn_mark(active.recently_finished, message_id)) return;
    keep_turn_mark(active.early_cancels, message_id);
}

bool take_early_cancel(ActiveTable& active, const std::optional<std::string>& message_id) {
    if (!message_id) return false;
    const auto it = active.early_cancels.find(*message_id);
    if (it == active.early_cancels.end()) return false;
    const bool fresh = std::chrono::steady_clock::now() - it->second <= kEarlyCancelLifetime;
    active.early_cancels.erase(it);
    return fresh;
}

struct WindowTable {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> labels;  // guarded by mutex
};

ActiveTable& ACTIVE() {
    static ActiveTable table;
    return table;
}

WindowTable& WINDOWS() {
    static WindowTable table;
    return table;
}

std::atomic<PendingForTurn> g_pending_for_turn{nullptr};

}  // namespace

std::string session_key(const std::optional<std::string>& session_id) {
    return session_id ? *session_id : std::string(kUnscopedKey);
}

AgentTurnGuard::AgentTurnGuard(std::string key, std::optional<std::string> assistant_message_id,
                               std::shared_ptr<std::atomic<bool>> cancel)
    : session_key_(std::move(key)), assistant_message_id_(std::move(assistant_message_id)), cancel_(std::move(cancel)) {}

AgentTurnGuard::AgentTurnGuard(AgentTurnGuard&& other) noexcept
    : released_(std::exchange(other.released_, true)),
      session_key_(std::move(other.session_key_)),
      assistant_message_id_(std::move(other.assistant_message_id_)),
      cancel_(std::move(other.cancel_)) {}

AgentTurnGuard::~AgentTurnGuard() {
    if (released_) return;
    // The binding goes first: once the session is free, a retry of the same
    // message may claim it and bind its own window, which must survive.
    if (assistant_message_id_) {
        auto& windows = WINDOWS();
        std::lock_guard lock(windows.mutex);
        windows.labels.erase(*assistant_message_id_);
    }
    {
        auto& active = ACTIVE();
        std::lock_guard lock(active.mutex);
        active.turns.erase(session_key_);
        if (assistant_message_id_) {
            active.early_cancels.erase(*assistant_message_id_);
            keep_turn_mark(active.recently_finished, *assistant_message_id_);
        }
    }
}

std::shared_ptr<const AgentTurnContext> AgentTurnGuard::context() const {
    return std::make_shared<const AgentTurnContext>(AgentTurnContext{assistant_message_id_, cancel_});
}

std::optional<AgentTurnGuard> try_claim_agent_turn(const std::optional<std::string>& session_id,
                                                   std::optional<std::string> assistant_message_id) {
    std::string key = session_key(session_id);
    auto& active = ACTIVE();
    std::lock_guard lock(active.mutex);
    if (active.turns.contains(key)) return std::nullopt;
    auto cancel = std::make_shared<std::atomic<bool>>(take_early_cancel(active, assistant_message_id));
    active.turns.emplace(key, AgentTurnContext{assistant_message_id, cancel});
    return std::optional<AgentTurnGuard>(std::in_place, std::move(key), std::move(assistant_message_id),
                                         std::move(cancel));
}

void bind_turn_window(const AgentTurnGuard& guard, std::string window_label) {
    if (!guard.assistant_message_id()) return;
    auto& windows = WINDOWS();
    std::lock_guard lock(windows.mutex);
    windows.labels.insert_or_assign(*guard.assistant_message_id(), std::move(window_label));
}

std::optional<std::string> turn_window(const std::optional<std::string>& assistant_message_id) {
    if (!assistant_message_id) return std::nullopt;
    auto& windows = WINDOWS();
    std::lock_guard lock(windows.mutex);
    const auto it = windows.labels.find(*assistant_message_id);
    if (it == windows.labels.end()) return std::nullopt;
    return it->second;
}

std::vector<ActiveAgentTurn> active_agent_turns(std::string_view window_label) {
    const PendingForTurn pending = g_pending_for_turn.load(std::memory_order_acquire);
    std::vector<ActiveAgentTurn> listed;
    auto& active = ACTIVE();
    std::lock_guard lock(active.mutex);
    for (const auto& [key, context] : active.turns) {
        const auto label = turn_window(context.assistant_message_id);
        if (!label || *label != window_label) continue;
        ActiveAgentTurn turn{key, context.assistant_message_id, {}};
        if (pending != nullptr) turn.pending_client_tool_ids = pending(*context.assistant_message_id);
        listed.push_back(std::move(turn));
    }
    return listed;
}

void request_stream_cancel(const std::optional<std::string>& assistant_message_id) {
    auto& active = ACTIVE();
    std::lock_guard lock(active.mutex);
    if (assistant_message_id) {
        bool matched = false;
        for (auto& [key, context] : active.turns) {
            if (context.assistant_message_id == assistant_message_id) {
                context.cancel->store(true, std::memory_order_release);
                matched = true;
            }
        }
        if (!matched) keep_early_cancel(active, *assistant_message_id);
        return;
    }
    if (active.turns.size() == 1) active.turns.begin()->second.cancel->store(true, std::memory_order_release);
}

std::optional<std::string> active_agent_message_id() {
    const AgentTurnContext* current = CURRENT_TURN.get();
    if (current == nullptr) return std::nullopt;
    return current->assistant_message_id;
}

bool stream_cancel_requested() {
    const AgentTurnContext* current = CURRENT_TURN.get();
    return current != nullptr && current->cancel_requested();
}

std::shared_ptr<const AgentTurnContext> current_turn_context() {
    const AgentTurnContext* current = CURRENT_TURN.get();
    if (current == nullptr) return nullptr;
    return std::make_shared<const AgentTurnContext>(*current);
}

runtime::Task<void> wait_for_stream_cancel() {
    // Copied once: the flag is shared, so the copy sees a later cancel.
    const auto context = current_turn_context();
    for (;;) {
        if (context && context->cancel_requested()) co_return;
        co_await runtime::sleep_for(std::chrono::milliseconds(250));
    }
}

void set_pending_for_turn(PendingForTurn source) { g_pending_for_turn.store(source, std::memory_order_release); }

}  // namespace tavik::server::agent::turn

TAVIK_JSON_INSTANTIATE(tavik::server::agent::turn::ActiveAgentTurn);
