#pragma once
// The running chat turns: one per chat session (keyed by the request's
// session id, "unscoped" without one), the window each turn's events go to,
// and the turn context that code deep inside a turn reads (its assistant
// message id and whether the page asked to cancel it).
//
// Lock order: ACTIVE before WINDOWS, never the other way; release takes
// them one after the other.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"
#include "runtime/task_local.hpp"
#include "utils/json/json.hpp"

namespace tavik::server::agent::turn {

inline constexpr std::string_view kUnscopedKey = "unscoped";

// What a running turn and the registry share. The cancel flag is set once
// and never cleared.
struct AgentTurnContext {
    std::optional<std::string> assistant_message_id;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

    bool cancel_requested() const { return cancel && cancel->load(std::memory_order_acquire); }
};

// The task-local view of the turn a task runs; set only by
// AgentTurnGuard::scope.
inline const runtime::TaskLocal<AgentTurnContext> CURRENT_TURN{};

// One successful claim. Dropping it releases the session key and the
// window binding.
class AgentTurnGuard {
public:
    AgentTurnGuard(std::string session_key, std::optional<std::string> assistant_message_id,
                   std::shared_ptr<std::atomic<bool>> cancel);
    ~AgentTurnGuard();
    AgentTurnGuard(const AgentTurnGuard&) = delete;
    AgentTurnGuard& operator=(const AgentTurnGuard&) = delete;
    AgentTurnGuard(AgentTurnGuard&& other) noexcept;
    AgentTurnGuard& operator=(AgentTurnGuard&&) = delete;

    const std::string& session_key() const { return session_key_; }
    const std::optional<std::string>& assistant_message_id() const { return assistant_message_id_; }
    // A copy of the turn's context (the flag shared).
    std::shared_ptr<const AgentTurnContext> context() const;

    // Runs `task` with CURRENT_TURN set to this turn's context.
    template <typename R>
    runtime::Task<R> scope(runtime::Task<R> task) const {
        return CURRENT_TURN.scope(context(), std::move(task));
    }

private:
    bool released_ = false;
    std::string session_key_;
    std::optional<std::string> assistant_message_id_;
    std::shared_ptr<std::atomic<bool>> cancel_;
};

// One running turn as the page lists it.
struct ActiveAgentTurn {
    std::string session_id;
    std::optional<std::string> assistant_message_id;  // always written; null when none
    std::vector<std::string> pending_client_tool_ids;

    friend bool operator==(const ActiveAgentTurn&, const ActiveAgentTurn&) = default;
};

// The session key of a request's session id.
std::string session_key(const std::optional<std::string>& session_id);

// None when a turn of the same key runs; the lookup and the insert happen
// under one lock hold.
std::optional<AgentTurnGuard> try_claim_agent_turn(const std::optional<std::string>& session_id,
                                                   std::optional<std::string> assistant_message_id);

// Binds the guard's message id (when it has one) to the window label,
// replacing an earlier binding of that id.
void bind_turn_window(const AgentTurnGuard& guard, std::string window_label);

// The window label bound to the message id.
std::optional<std::string> turn_window(const std::optional<std::string>& assistant_message_id);

// The turns bound to exactly this window label.
std::vector<ActiveAgentTurn> active_agent_turns(std::string_view window_label);

// With an id: cancels every turn of that message id. Without: cancels the
// only running turn when exactly one runs. Never fails.
void request_stream_cancel(const std::optional<std::string>& assistant_message_id);

// Of CURRENT_TURN: its message id, and whether its cancel flag is set (false
// outside a turn).
std::optional<std::string> active_agent_message_id();
bool stream_cancel_requested();

// A copy of the current turn's context, for work handed to another thread
// (a blocking call that checks the flag); null outside a turn.
std::shared_ptr<const AgentTurnContext> current_turn_context();

// Waits until the current turn's cancel flag is set, looking every 250 ms;
// never completes outside a turn scope.
runtime::Task<void> wait_for_stream_cancel();

// Where the listing asks for a turn's tool calls still waiting for the
// page (the local agent bridge); none registered: no pending ids.
using PendingForTurn = std::vector<std::string> (*)(std::string_view assistant_message_id);
void set_pending_for_turn(PendingForTurn source);

}  // namespace tavik::server::agent::turn

namespace tavik::json {

template <>
struct Codec<server::agent::turn::ActiveAgentTurn> : Record<server::agent::turn::ActiveAgentTurn, "ActiveAgentTurn"> {
    using T = server::agent::turn::ActiveAgentTurn;
    static constexpr auto fields =
        std::tuple{field<"session_id">(&T::session_id), field<"assistant_message_id">(&T::assistant_message_id),
                   field<"pending_client_tool_ids">(&T::pending_client_tool_ids)};
};

}  // namespace tavik::json

// Compiled once, in agent_turns.cpp.
TAVIK_JSON_EXTERN(tavik::server::agent::turn::ActiveAgentTurn);
