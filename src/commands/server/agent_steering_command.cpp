#include "commands/server/agent_steering_command.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "ipc/bind.hpp"
#include "local_agent/steering.hpp"
#include "runtime/oneshot.hpp"
#include "server/client.hpp"

namespace tavik::commands {

namespace {

namespace hosted_steer = tavik::server::agent;
namespace inboxes = tavik::local_agent::steering;
using SteerAnswer = std::expected<hosted_steer::SteeringReply, std::string>;

SteerAnswer steer_refused() { return hosted_steer::SteeringReply{false, std::nullopt}; }

bool steer_has_text(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\f\v") != std::string::npos;
}

inboxes::Input steer_input(const inboxes::Inbox& inbox, const hosted_steer::SteeringSubmission& submission,
                           runtime::OneShotSender<inboxes::SteeringAnswer> reply) {
    return inboxes::Input{std::nullopt,
                          hosted_steer::steering_request(inbox.request, submission),
                          inbox.account,
                          submission.input_id,
                          submission.message,
                          std::move(reply),
                          false};
}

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
    auto [reply, waiting] = runtime::oneshot<inboxes::SteeringAnswer>();
    {
        std::unique_lock lock(inboxes::INBOXES().mutex);
        auto& all = inboxes::INBOXES().by_message;
        const auto it = all.find(submission.assistant_message_id);
        if (it == all.end()) co_return steer_refused();
        inboxes::Inbox& inbox = it->second;
        if (!inbox.active || inbox.session_id != submission.session_id || inbox.window_label != window_label) {
            co_return steer_refused();
        }
        if (submission.request_id) {
            if (!inbox.pending || inbox.pending->request_id != *submission.request_id) co_return steer_refused();
            inboxes::PendingInputRequest pending = std::move(*inbox.pending);
            inbox.pending.reset();
            const bool consumer_there = !pending.consumer.expired();
            if (!steer_has_text(submission.message) && submission.attachments.empty()) {
                pending.answer.send(std::nullopt);
                co_return hosted_steer::SteeringReply{consumer_there, std::nullopt};
            }
            // Nobody takes an input sent to a consumer that has gone: it is
            // dropped with its reply channel, and the wait below hears it.
            if (consumer_there) pending.answer.send(steer_input(inbox, submission, reply));
        } else {
            if (inbox.request.input_pull && !submission.immediate) co_return steer_refused();
            if (inbox.queue.size() >= inboxes::kMaxWaitingInputs) co_return steer_refused();
            inboxes::Input queued = steer_input(inbox, submission, reply);
            if (submission.immediate) {
                if (inbox.driver_attached) {
                    auto [signal, signalled] = runtime::oneshot<bool>();
                    queued.immediate_signal = std::move(signal);
                    inbox.immediate_signals.push_back(std::move(signalled));
                } else {
                    queued.immediate_no_driver = true;
                }
            }
            inbox.queue.push_back(std::move(queued));
            inbox.wake->notify_one();
        }
    }
    {
        // Only the consumer's copy may keep the channel open now.
        auto dropped = std::move(reply);
    }
    std::optional<inboxes::SteeringAnswer> answered = co_await waiting.receive();
    if (!answered) co_return steer_refused();
    if (!*answered) co_return std::unexpected(std::move(answered->error()));
    co_return std::move(**answered);
}

Result<void> register_agent_steering_command(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "agent_steer_turn", &agent_steer_turn, ipc::arg::window("window"),
                             ipc::arg::state<tavik::server::TavikServerClient>("client"),
                             ipc::arg::json<hosted_steer::SteeringSubmission>("input"));
}

}  // namespace tavik::commands
