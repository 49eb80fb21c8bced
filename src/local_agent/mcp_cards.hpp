#pragma once
// The card road of a local turn: a tool the chat page runs (or asks the user
// about) is shown as a card, and the agent's call waits on the card's channel
// until the page answers. In card mode 2 (sessions driven from the command
// line) the call returns a still-waiting text once the page says the card
// waits for the user, and a repeat of the call with equal arguments picks the
// answer up. A card can be answered for 1200 s from its opening.

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_agent/mcp.hpp"

namespace tavik::local_agent::mcp {

inline constexpr std::chrono::seconds kCardLife{1200};

// The monotonic clock the card life is measured on; tests install their own
// (none restores the steady clock). Waiting itself always uses real time.
using CardClock = std::function<std::chrono::steady_clock::time_point()>;
void set_card_clock(CardClock clock);
std::chrono::steady_clock::time_point card_clock_now();

// Forgets what a card call remembered for its result (its time
// conversion) once no result will come back under that id: a card that ends
// not delivered, a repeat taken up by the card it repeats. The
// application's roads install it; none: nothing is forgotten.
using CardCallForget = void (*)(std::string_view card_id);
void set_card_call_forget(CardCallForget forget);

struct CardAnswer {
    std::string text;
    bool is_error = false;
};

// Takes up a card left open for the same tool with equal arguments (no
// chunks), else registers a new one and emits its "tool_use_start" and
// "tool_call" chunks.
OpenCard open_card(const SharedState& state, std::string card_id, std::string name, nlohmann::json arguments,
                   platform::AppHandle* app, const std::optional<std::string>& message_id);

// The answer, recorded in the turn; none when the card was left open (only
// when `may_leave_open`). A card past its life, or whose turn ended, answers
// the error "tool result not delivered".
std::optional<CardAnswer> wait_card(const SharedState& state, OpenCard card, bool may_leave_open);

namespace cards {
// {"card":…,"message":"NAME needs approval…","status":"waiting_for_approval"}
std::string still_waiting(std::uint8_t mode, std::string_view card_id, std::string_view name);
}  // namespace cards

// The card road of one call whose arguments are already in the tool's own
// form (`arguments`); the answer passes through the argument hint against
// what the agent sent (`call.arguments`).
nlohmann::json card_road(const TurnToolCall& call, nlohmann::json arguments);

// A submitted result for the card `card_id` of a running turn; true when a
// card took it (the receiver of `resolve_pending`).
bool deliver_card_result(std::string_view card_id, const std::string& text, bool is_error);

// The page's notice that the card waits for the user; false when no card of
// a running turn has that id (or the endpoint is not bound).
bool waits_for_user(std::string_view card_id);

// The card ids that can still be answered in the turn of `message_id`;
// empty when no turn has it or the endpoint is not bound.
std::vector<std::string> pending_card_ids(std::string_view message_id);

}  // namespace tavik::local_agent::mcp
