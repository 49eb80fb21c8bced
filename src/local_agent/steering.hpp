#pragma once
// The steering inboxes: one per running chat turn, by its assistant message
// id, through which messages the user sends while the turn runs reach it.
// A hosted turn's inbox is active from registration and only names where
// its messages go (the turn's request and account); a local turn's inbox
// becomes active once its driver can take messages, which then wait in its
// queue (32 at most) or answer the input request the driver asked.

#include <cstddef>
#include <cstdint>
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
#include "server/agent_steering.hpp"
#include "server/client.hpp"

namespace tavik::local_agent::steering {

using SteeringAnswer = std::expected<server::agent::SteeringReply, std::string>;

struct Input {
    // The interrupt: fired once the follow-up reached the agent, released
    // unfired when the input is dropped; a steering boundary holding a tool
    // result waits on its other end either way.
    std::optional<runtime::OneShotSender<bool>> immediate_signal;
    server::agent::AgentChatStreamRequest request;
    server::AccountBearer account;
    std::string input_id;
    std::string message;
    runtime::OneShotSender<SteeringAnswer> reply;
    bool immediate_no_driver = false;
    // Set when the user asked for an immediate follow-up and no tool call
    // of the turn ran: the driver interrupts the current response first.
    bool immediate_now = false;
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
    std::string observed_text;  // what a local turn has answered since the last delivered follow-up
    std::uint64_t running_tools = 0;
    bool split = false;  // a follow-up was delivered: observed_text holds only what came after
    // One steering boundary of the turn at a time.
    std::shared_ptr<runtime::AsyncMutex> boundary_lock = std::make_shared<runtime::AsyncMutex>();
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

// The operations below without a message id act on the turn that the
// calling task runs (server::agent::turn::active_agent_message_id).

// While it lives the turn's inbox takes follow-ups; dropping it stops that
// and answers everything still queued or asked as not taken.
class ActiveDriver {
public:
    explicit ActiveDriver(std::string message_id) : message_id_(std::move(message_id)) {}
    ActiveDriver(ActiveDriver&& other) noexcept : message_id_(std::exchange(other.message_id_, {})) {}
    ActiveDriver& operator=(ActiveDriver&&) = delete;
    ActiveDriver(const ActiveDriver&) = delete;
    ActiveDriver& operator=(const ActiveDriver&) = delete;
    ~ActiveDriver();

private:
    std::string message_id_;
};
std::optional<ActiveDriver> activate();

// The current turn's wake-up (a fresh one nobody signals without a turn).
std::shared_ptr<runtime::Notify> notification();
// The oldest queued input, unless a tool call of the turn runs.
std::optional<Input> take();
bool has_pending();
// Whether a tool call of the current turn is running now.
bool tool_running();

// One running tool call of a turn; dropping it ends the call's count and,
// at zero, wakes the driver.
class ToolExecution {
public:
    explicit ToolExecution(std::string message_id) : message_id_(std::move(message_id)) {}
    ToolExecution(ToolExecution&& other) noexcept : message_id_(std::exchange(other.message_id_, {})) {}
    ToolExecution& operator=(ToolExecution&&) = delete;
    ToolExecution(const ToolExecution&) = delete;
    ToolExecution& operator=(const ToolExecution&) = delete;
    ~ToolExecution();

private:
    std::string message_id_;
};
std::optional<ToolExecution> tool_started(std::string_view message_id);

// What the current turn streamed since it began or since the previous
// delivered follow-up; from now on its text counts after this point.
std::string split_text();
// Undoes a split whose record never reached the server: `before` goes back
// ahead of what the turn said since, so the turn's own record keeps it.
void restore_split(std::string before, bool was_split);

// The input a submission makes for an inbox: the turn's request with the
// follow-up's message, attachments and context, the turn's account.
Input input_for(const Inbox& inbox, const server::agent::SteeringSubmission& submission,
                runtime::OneShotSender<SteeringAnswer> reply);

// Queues a follow-up (without a request id) and waits for its answer;
// {accepted false} when the inbox cannot take it or drops it unanswered.
runtime::Task<SteeringAnswer> submit_with_context(server::agent::SteeringSubmission submission, std::string window);

// Appends a local turn's text_delta to its inbox; anything else is ignored.
void observe(std::string_view message_id, const nlohmann::json& chunk_payload);

// The text the current turn answered after its last delivered follow-up,
// for its record; none when no follow-up was delivered.
std::optional<std::string> remaining_text();

}  // namespace tavik::local_agent::steering
