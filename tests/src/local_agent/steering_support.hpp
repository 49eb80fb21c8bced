#pragma once
// Shared pieces of the steering tests: turn requests, submissions, a turn
// scope for the operations that act on the calling task's turn, and waits
// with generous limits for follow-ups sent from other threads.

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_agent/steering.hpp"
#include "runtime/runtime.hpp"
#include "server/agent_steering.hpp"
#include "server/agent_turns.hpp"

namespace tavik::local_agent::steering_testing {

namespace inbox = ::tavik::local_agent::steering;
using server::agent::SteeringReply;
using server::agent::SteeringSubmission;

inline server::agent::AgentChatStreamRequest steer_turn_request(const std::string& message_id,
                                                                 const std::string& model, bool input_pull = false) {
    return server::agent::AgentChatStreamRequest::from_value(nlohmann::json{{"message", "first"},
                                                                            {"session_id", "s-" + message_id},
                                                                            {"assistant_message_id", message_id},
                                                                            {"model", model},
                                                                            {"input_pull", input_pull}})
        .value();
}

inline SteeringSubmission steer_submission(const std::string& message_id, std::string message,
                                           std::string input_id = "u-1", bool immediate = false) {
    SteeringSubmission submission;
    submission.session_id = "s-" + message_id;
    submission.assistant_message_id = message_id;
    submission.input_id = std::move(input_id);
    submission.message = std::move(message);
    submission.immediate = immediate;
    return submission;
}

// Runs `f` inside the turn's task context and gives its result.
template <typename F>
auto in_turn(const server::agent::turn::AgentTurnGuard& turn, F f) {
    using R = std::invoke_result_t<F&>;
    auto task = [](F work) -> runtime::Task<R> { co_return work(); }(std::move(f));
    return runtime::block_on(turn.scope(std::move(task)));
}

// The submission's answer, awaited on its own thread.
inline std::future<inbox::SteeringAnswer> submit_async(SteeringSubmission submission, std::string window = "main") {
    return std::async(std::launch::async, [submission = std::move(submission), window = std::move(window)] {
        return runtime::block_on(inbox::submit_with_context(submission, window));
    });
}

inline std::size_t queued_for(const std::string& message_id) {
    std::lock_guard lock(inbox::INBOXES().mutex);
    const auto it = inbox::INBOXES().by_message.find(message_id);
    return it == inbox::INBOXES().by_message.end() ? 0 : it->second.queue.size();
}

inline bool wait_queued(const std::string& message_id, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (queued_for(message_id) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::optional<inbox::SteeringAnswer> answer_of(std::future<inbox::SteeringAnswer>& answer) {
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

inline const SteeringReply kNotTaken{false, std::nullopt};

}  // namespace tavik::local_agent::steering_testing
