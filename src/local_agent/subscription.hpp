#pragma once
// A chat turn whose agent runs on the user's own ChatGPT subscription. The
// product server opens a server-recorded turn (route, instructions, tools,
// budgets, the conversation's start); the app then drives the model
// itself: inference rounds through the subscription's transport with the
// text streamed to the page, the model's tool calls run one at a time
// through the turn's tool bridge, follow-ups folded in, "hold" asked when
// the model stops after tool calls, and the turn recorded at its end.
//
// The model's tool calls are read strictly (the conversation refuses a
// response that calls an unoffered tool or carries malformed arguments);
// the turn's cancel flag is looked at every 100 ms and ends the turn
// without waiting for a tool's worker.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_agent/local_provider.hpp"
#include "local_agent/runtime_tool.hpp"
#include "runtime/runtime.hpp"
#include "server/agent_chat.hpp"
#include "server/local_runtime.hpp"
#include "server/server_error.hpp"
#include "subscription_runtime/cancel_flag.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::subscription_runtime {
class NativeSubscription;
class Conversation;
struct PreparedDirectTurn;
struct SubscriptionError;
}  // namespace tavik::subscription_runtime
namespace tavik::state::app {
class AppState;
}
namespace tavik::local_agent::mcp {
class TurnBridge;
}

namespace tavik::local_agent::subscription {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kToolNamespace = "tavik";
inline constexpr std::string_view kCancelledBeforeExecution = "Cancelled before execution: updated user input.";
inline constexpr std::string_view kTurnCancelled = "The subscription turn was cancelled.";
inline constexpr std::chrono::milliseconds kCancelPoll{100};

// The turn: prepared (a failure fails `run`), driven (a failure becomes the
// outcome's error text), recorded (a failed record fails `run`).
runtime::Task<std::expected<TurnOutcome, server::ServerError>> run(
    server::agent::AgentChatStreamRequest request, const subscription_runtime::NativeSubscription& native,
    platform::AppHandle* app, std::shared_ptr<state::app::AppState> state);

// The part of `run` after preparation: steering, bridge, the round loop
// raced against the turn's cancel flag, the record.
runtime::Task<std::expected<TurnOutcome, server::ServerError>> run_prepared(
    server::agent::AgentChatStreamRequest request, std::shared_ptr<const subscription_runtime::PreparedDirectTurn> turn,
    platform::AppHandle* app, std::shared_ptr<state::app::AppState> state);

// The round loop; nothing when it ended normally, else the failure text.
runtime::Task<std::optional<std::string>> drive(platform::AppHandle* app,
                                                std::shared_ptr<const subscription_runtime::PreparedDirectTurn> turn,
                                                std::shared_ptr<mcp::TurnBridge> bridge,
                                                subscription_runtime::CancelReceiver cancel,
                                                std::shared_ptr<std::string> text);

// start + the budget's seconds, while now is before it; "Invalid server
// time budget." for a negative, NaN, infinite or overflowing budget.
std::expected<Clock::time_point, std::string> deadline_for(Clock::time_point start,
                                                           const server::local_runtime::TurnBudget& budget,
                                                           Clock::time_point now = Clock::now());

// The completed response's message text must continue the round's streamed
// text; a longer final text sends (and appends) its remainder as one chunk.
std::expected<void, std::string> complete_text(platform::AppHandle* app, std::string& text, std::size_t round_mark,
                                               const std::vector<nlohmann::json>& output);

// One function definition per turn tool, in order.
std::vector<nlohmann::json> tool_definitions(const std::vector<LocalRuntimeTool>& tools);

// An MCP tool result as the model's call output.
std::expected<nlohmann::json, std::string> tool_output(const nlohmann::json& result, bool pictures);

// Folds every waiting follow-up into the conversation as a user message;
// the turn's cancel signal ends a preparation still waiting on the server.
runtime::Task<std::optional<std::string>> drain_inputs(platform::AppHandle* app,
                                                       subscription_runtime::Conversation& conversation,
                                                       subscription_runtime::CancelReceiver cancel);

// The two bridge handlers of a turn: server tools and frames through the
// prepared turn's "tool" and "frames" actions, blocking their caller.
server::local_runtime::BridgeHandlers handlers(server::agent::AgentChatStreamRequest request,
                                               std::shared_ptr<const subscription_runtime::PreparedDirectTurn> turn);

server::ServerError io(const subscription_runtime::SubscriptionError& error);
std::string message(const subscription_runtime::SubscriptionError& error);

}  // namespace tavik::local_agent::subscription
