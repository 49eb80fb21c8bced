#include "commands/server/agent_steering_command.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "ipc/bind.hpp"
#include "local_agent/steering.hpp"
#include "local_agent/steering_boundary.hpp"
#include "runtime/oneshot.hpp"
#include "server/client.hpp"

namespace tavik::commands {

namespace {

namespace hosted_steer = tavik::server::agent;
namespace inboxes = tavik::local_agent::steering;
runtime::Task<std::expected<hosted_steer::SteeringReply, std::string>> agent_steer_turn(
    ipc::CallingWindow window, std::shared_ptr<tavik::server::TavikServerClient> client,
    hosted_steer::SteeringSubmission input) {
    if (!hosted_steer::valid_steering_submission(input)) co_return std::unexpected(std::string("invalid steering message"));
    auto target = inboxes::remote_target(window.label, input.session_id, input.assistant_message_id);
    if (!target) {
        auto steering = steer_local(std::move(window.label), std::move(input));
        auto local = co_await std::move(steering);
        co_return local;
    }
    hosted_steer::AgentChatStreamRequest request = hosted_steer::steering_request(target->first, input);
    std::string locale = request.locale_or_default();
    // Named first: the arguments' copies must not be temporaries of the
    // awaited expression.
    auto sending = hosted_steer::agent_steer_remote(*client, std::move(request), std::move(target->second),
                                                    std::move(locale), std::move(input.input_id),
                                                    std::move(input.request_id), input.immediate);
    auto answer = co_await std::move(sending);
    if (!answer) co_return std::unexpected(answer.error().to_string());
    co_return std::move(*answer);
}

}  // namespace

runtime::Task<std::expected<hosted_steer::SteeringReply, std::string>> steer_local(
    std::string window_label, hosted_steer::SteeringSubmission submission) {
    if (submission.request_id) {
        auto answering = inboxes::boundary::submit_boundary(std::move(submission), std::move(window_label));
        auto answer = co_await std::move(answering);
        co_return answer;
    }
    auto queueing = inboxes::submit_with_context(std::move(submission), std::move(window_label));
    auto answer = co_await std::move(queueing);
    co_return answer;
}

Result<void> register_agent_steering_command(ipc::CommandDispatcher& dispatcher) {
    inboxes::boundary::install_call_hooks();
    return ipc::bind_command(dispatcher, "agent_steer_turn", &agent_steer_turn, ipc::arg::window("window"),
                             ipc::arg::state<tavik::server::TavikServerClient>("client"),
                             ipc::arg::json<hosted_steer::SteeringSubmission>("input"));
}

}  // namespace tavik::commands
