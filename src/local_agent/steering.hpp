#pragma once
// The steering inboxes: one per running chat turn, by its assistant message
// id, through which messages the user sends while the turn runs reach it.
// A hosted turn's inbox is active from registration and only names where
// its messages go (the turn's request and account); a local turn's inbox
// becomes active once its driver can take messages, which then wait in its
// queue (32 at most) or answer the input request the driver asked.

#include <cstddef>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/oneshot.hpp"
#include "runtime/sync.hpp"
#include "server/agent_chat.hpp"
#include "server/client.hpp"

namespace tavik::local_agent::steering {

using SteeringAnswer = std::expected<server::agent::SteeringReply, std::string>;

struct Input {
    std::optional<runtime::OneShotSender<bool>> immediate_signal;
    server::agent::AgentChatStreamRequest request;
    server::AccountBearer account;
    std::string input_id;
    std::string message;
    runtime::OneShotSender<SteeringAnswer> reply;
    bool immediate_no_driver = false;
};

// The driver holds `consumer` alive while it waits for the answer, so a
// sender can tell whether anyone is still there to take it.
struct PendingInputRequest {
    std::string request_id;
    runtime::OneShotSender<std::optional<Input>> answer;
    std::weak_ptr<const void> consumer;
};

inline constexpr std::size_t kMaxWaitingInputs = 32;

struct Inbox {
    bool active = false;
    bool local = false;  // the turn's model begins with "local:"
    std::string session_id;
    std::string window_label;
    server::agent::AgentChatStreamRequest request;
    server::AccountBearer account;
    std::deque<Input> queue;
    std::optional<PendingInputRequest> pending;
    std::vector<runtime::OneShotReceiver<bool>> immediate_signals;
    bool driver_attached = false;
    std::shared_ptr<runtime::Notify> wake = std::make_shared<runtime::Notify>();
    std::string observed_text;  // what a local turn has answered so far
};

// The process-wide registry: one lock for every inbox, held only to look
// at or change one, never across a wait.
struct Inboxes {
    std::mutex mutex;
    std::map<std::string, Inbox, std::less<>> by_message;
};
Inboxes& INBOXES();

// Unregisters its inbox when dropped.
class Registration {
public:
    explicit Registration(std::string message_id) : message_id_(std::move(message_id)) {}
    Registration(Registration&& other) noexcept : message_id_(std::exchange(other.message_id_, {})) {}
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

    const std::string& message_id() const { return message_id_; }

private:
    std::string message_id_;
};

// An inbox for the turn when its request has both an assistant message id
// and a session id; nothing otherwise. A turn whose model does not begin
// with "local:" is active at once.
std::optional<Registration> register_turn(const server::agent::AgentChatStreamRequest& request,
                                          std::string window_label, server::AccountBearer account);

// The turn's request and account when the inbox exists, is active, belongs
// to that session and window, and runs on the hosted agent.
std::optional<std::pair<server::agent::AgentChatStreamRequest, server::AccountBearer>> remote_target(
    std::string_view window_label, std::string_view session_id, std::string_view message_id);

// Appends a local turn's text_delta to its inbox; anything else is ignored.
void observe(std::string_view message_id, const nlohmann::json& chunk_payload);

}  // namespace tavik::local_agent::steering
