#pragma once
// The two steps every local driver shares when it delivers a taken
// follow-up: `prepare` asks the product server for the text and pictures to
// hand the agent; once the agent has taken it in, `acknowledge` shows it in
// the chat, records it with what the turn said and did before it, and
// answers the page. Both run in the turn's own task and give up on the
// server when the user stops the turn.

#include <string>
#include <variant>

#include "local_agent/steering.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "server/local_runtime.hpp"

namespace tavik::local_agent::steering_delivery {

inline constexpr const char* kRecordInterrupted = "Follow-up accepted; history confirmation was interrupted";

struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct Failed {
    std::string error;
    friend bool operator==(const Failed&, const Failed&) = default;
};
using Prepared = std::variant<server::local_runtime::PreparedSteeringInput, Cancelled, Failed>;

runtime::Task<Prepared> prepare(platform::AppHandle* app, steering::Input& input);

// For a follow-up that will not reach the agent: cancelled answers
// {accepted false}, failed answers the error text. A prepared one is left.
void answer_unprepared(const steering::Input& input, const Prepared& outcome);

// Consumes the input: the "user_input" chunk, the record, the reply, then
// its interrupt (a boundary may be holding a tool result for it).
runtime::Task<void> acknowledge(platform::AppHandle* app, steering::Input input);

}  // namespace tavik::local_agent::steering_delivery
