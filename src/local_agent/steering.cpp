#include "local_agent/steering.hpp"

#include "server/agent_turns.hpp"

namespace tavik::local_agent::steering {

Inboxes& INBOXES() {
    static Inboxes inboxes;
    return inboxes;
}

Registration& Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        Registration released(std::move(*this));
        message_id_ = std::exchange(other.message_id_, {});
    }
    return *this;
}

Registration::~Registration() {
    if (message_id_.empty()) return;
    // The inbox's waiting inputs go with it: their reply channels close and
    // each waiting sender hears that the message was not taken.
    std::optional<Inbox> dropped;
    {
        std::lock_guard lock(INBOXES().mutex);
        auto it = INBOXES().by_message.find(message_id_);
        if (it != INBOXES().by_message.end()) {
            dropped = std::move(it->second);
            INBOXES().by_message.erase(it);
        }
    }
}

std::optional<Registration> register_turn(const server::agent::AgentChatStreamRequest& request,
                                          std::string window_label, server::AccountBearer account) {
    if (!request.assistant_message_id || !request.session_id) return std::nullopt;
    Inbox inbox;
    inbox.local = request.model && request.model->starts_with("local:");
    inbox.active = !inbox.local;
    inbox.session_id = *request.session_id;
    inbox.window_label = std::move(window_label);
    inbox.request = request;
    inbox.account = std::move(account);
    {
        std::lock_guard lock(INBOXES().mutex);
        INBOXES().by_message.insert_or_assign(*request.assistant_message_id, std::move(inbox));
    }
    return Registration(*request.assistant_message_id);
}

std::optional<std::pair<server::agent::AgentChatStreamRequest, server::AccountBearer>> remote_target(
    std::string_view window_label, std::string_view session_id, std::string_view message_id) {
    std::lock_guard lock(INBOXES().mutex);
    const auto it = INBOXES().by_message.find(message_id);
    if (it == INBOXES().by_message.end()) return std::nullopt;
    const Inbox& inbox = it->second;
    if (!inbox.active || inbox.local || inbox.session_id != session_id || inbox.window_label != window_label) {
        return std::nullopt;
    }
    return std::pair{inbox.request, inbox.account};
}

void observe(std::string_view message_id, const nlohmann::json& chunk_payload) {
    if (!chunk_payload.is_object()) return;
    const auto type = chunk_payload.find("type");
    const auto text = chunk_payload.find("text");
    if (type == chunk_payload.end() || *type != "text_delta" || text == chunk_payload.end() || !text->is_string()) {
        return;
    }
    std::lock_guard lock(INBOXES().mutex);
    const auto it = INBOXES().by_message.find(message_id);
    if (it == INBOXES().by_message.end() || !it->second.local) return;
    it->second.observed_text += text->get<std::string>();
}

namespace {

Inbox* inbox_locked(std::string_view message_id) {
    auto& all = INBOXES().by_message;
    const auto it = all.find(message_id);
    return it == all.end() ? nullptr : &it->second;
}

Inbox* current_inbox_locked() {
    const std::optional<std::string> id = server::agent::turn::active_agent_message_id();
    return id ? inbox_locked(*id) : nullptr;
}

// What a stopped driver leaves behind, taken under the lock and dropped
// after it: each reply closes unanswered, each interrupt goes unfired.
struct SteeringLeftovers {
    std::deque<Input> queue;
    std::optional<PendingInputRequest> pending;
    std::vector<runtime::OneShotReceiver<bool>> waiters;
};

}  // namespace

ActiveDriver::~ActiveDriver() {
    if (message_id_.empty()) return;
    SteeringLeftovers left;
    std::lock_guard lock(INBOXES().mutex);
    Inbox* inbox = inbox_locked(message_id_);
    if (inbox == nullptr) return;
    inbox->active = false;
    inbox->driver_attached = false;
    left.queue = std::exchange(inbox->queue, {});
    left.pending = std::exchange(inbox->pending, std::nullopt);
    left.waiters = std::exchange(inbox->immediate_signals, {});
}

std::optional<ActiveDriver> activate() {
    const std::optional<std::string> id = server::agent::turn::active_agent_message_id();
    if (!id) return std::nullopt;
    std::lock_guard lock(INBOXES().mutex);
    Inbox* inbox = inbox_locked(*id);
    if (inbox == nullptr) return std::nullopt;
    inbox->active = true;
    inbox->driver_attached = true;
    return ActiveDriver(*id);
}

std::shared_ptr<runtime::Notify> notification() {
    std::lock_guard lock(INBOXES().mutex);
    Inbox* inbox = current_inbox_locked();
    return inbox != nullptr ? inbox->wake : std::make_shared<runtime::Notify>();
}

std::optional<Input> take() {
    std::lock_guard lock(INBOXES().mutex);
    Inbox* inbox = current_inbox_locked();
    if (inbox == nullptr || inbox->running_tools != 0 || inbox->queue.empty()) return std::nullopt;
    Input input = std::move(inbox->queue.front());
    inbox->queue.pop_front();
    return input;
}

bool has_pending() {
    std::lock_guard lock(INBOXES().mutex);
    const Inbox* inbox = current_inbox_locked();
    return inbox != nullptr && !inbox->queue.empty();
}

bool tool_running() {
    std::lock_guard lock(INBOXES().mutex);
    const Inbox* inbox = current_inbox_locked();
    return inbox != nullptr && inbox->running_tools != 0;
}

ToolExecution::~ToolExecution() {
    if (message_id_.empty()) return;
    std::lock_guard lock(INBOXES().mutex);
    Inbox* inbox = inbox_locked(message_id_);
    if (inbox == nullptr) return;
    const std::uint64_t before = inbox->running_tools;
    if (before > 0) inbox->running_tools = before - 1;
    if (before <= 1) inbox->wake->notify_one();
}

std::optional<ToolExecution> tool_started(std::string_view message_id) {
    std::lock_guard lock(INBOXES().mutex);
    Inbox* inbox = inbox_locked(message_id);
    if (inbox == nullptr) return std::nullopt;
    ++inbox->running_tools;
    return ToolExecution(std::string(message_id));
}

std::string split_text() {
    std::lock_guard lock(INBOXES().mutex);
    Inbox* inbox = current_inbox_locked();
    if (inbox == nullptr) return {};
    inbox->split = true;
    return std::exchange(inbox->observed_text, {});
}

void restore_split(std::string before, bool was_split) {
    std::lock_guard lock(INBOXES().mutex);
    Inbox* inbox = current_inbox_locked();
    if (inbox == nullptr) return;
    inbox->observed_text.insert(0, before);
    inbox->split = was_split;
}

std::optional<std::string> remaining_text() {
    std::lock_guard lock(INBOXES().mutex);
    const Inbox* inbox = current_inbox_locked();
    if (inbox == nullptr || !inbox->split) return std::nullopt;
    return inbox->observed_text;
}

Input input_for(const Inbox& inbox, const server::agent::SteeringSubmission& submission,
                runtime::OneShotSender<SteeringAnswer> reply) {
    Input input{std::nullopt, server::agent::steering_request(inbox.request, submission), inbox.account,
                submission.input_id, submission.message, std::move(reply)};
    return input;
}

runtime::Task<SteeringAnswer> submit_with_context(server::agent::SteeringSubmission submission, std::string window) {
    auto [reply, waiting] = runtime::oneshot<SteeringAnswer>();
    {
        std::lock_guard lock(INBOXES().mutex);
        Inbox* inbox = inbox_locked(submission.assistant_message_id);
        // An input-pulling turn takes a plain follow-up only as the answer
        // to its request for input.
        const bool taken = inbox != nullptr && inbox->active &&
                           !(inbox->request.input_pull && !submission.immediate) &&
                           inbox->session_id == submission.session_id && inbox->window_label == window &&
                           inbox->queue.size() < kMaxWaitingInputs;
        if (!taken) co_return server::agent::SteeringReply{false, std::nullopt};
        Input input = input_for(*inbox, submission, std::move(reply));
        if (submission.immediate && inbox->running_tools != 0) {
            auto [signal, signalled] = runtime::oneshot<bool>();
            input.immediate_signal = std::move(signal);
            inbox->immediate_signals.push_back(std::move(signalled));
        }
        input.immediate_now = submission.immediate && inbox->running_tools == 0;
        input.immediate_no_driver = submission.immediate && !inbox->driver_attached;
        inbox->queue.push_back(std::move(input));
        inbox->wake->notify_one();
    }
    auto receiving = waiting.receive();
    std::optional<SteeringAnswer> answered = co_await std::move(receiving);
    if (!answered) co_return server::agent::SteeringReply{false, std::nullopt};
    co_return std::move(*answered);
}

}  // namespace tavik::local_agent::steering
