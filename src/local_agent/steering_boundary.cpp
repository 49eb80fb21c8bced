#include "local_agent/steering_boundary.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_agent/mcp.hpp"
#include "local_agent/mcp_registry.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/wake_signal.hpp"
#include "server/agent_chat_events.hpp"
#include "utils/uuid.hpp"

namespace tavik::local_agent::steering::boundary {

namespace {

Inbox* boundary_inbox_locked(std::string_view message_id) {
    auto& all = INBOXES().by_message;
    const auto it = all.find(message_id);
    return it == all.end() ? nullptr : &it->second;
}

bool boundary_has_content(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\f\v") != std::string::npos;
}

// The page's answer, or what the wait saw instead. An answer that arrives
// after the wait gave up is dropped here, so its sender hears "not taken".
struct BoundaryAnswerSlot {
    std::mutex mutex;
    bool arrived = false;
    bool gave_up = false;
    std::optional<Input> input;
    runtime::WakeSignal woke;
};

runtime::Task<void> boundary_forward_answer(std::shared_ptr<BoundaryAnswerSlot> slot,
                                            runtime::OneShotReceiver<std::optional<Input>> answer) {
    auto receiving = answer.receive();
    std::optional<std::optional<Input>> got = co_await std::move(receiving);
    std::optional<Input> late;
    {
        std::lock_guard lock(slot->mutex);
        if (slot->gave_up) {
            if (got && *got) late = std::move(**got);
        } else {
            if (got && *got) slot->input = std::move(**got);
            slot->arrived = true;
        }
    }
    slot->woke.notify();
}

}  // namespace

runtime::Task<void> request_input(platform::AppHandle* app, std::string message_id,
                                  std::chrono::steady_clock::duration wait) {
    std::vector<runtime::OneShotReceiver<bool>> waiters;
    {
        std::lock_guard lock(INBOXES().mutex);
        if (Inbox* inbox = boundary_inbox_locked(message_id)) waiters = std::exchange(inbox->immediate_signals, {});
    }
    // Fired once the follow-up reached the agent, or dropped with it.
    for (auto& waiter : waiters) {
        auto receiving = waiter.receive();
        const std::optional<bool> released = co_await std::move(receiving);
        (void)released;
    }

    std::shared_ptr<runtime::AsyncMutex> turn_lock;
    {
        std::lock_guard lock(INBOXES().mutex);
        Inbox* inbox = boundary_inbox_locked(message_id);
        if (inbox == nullptr || !inbox->active || !inbox->request.input_pull) co_return;
        turn_lock = inbox->boundary_lock;
    }
    auto locking = turn_lock->lock();
    runtime::AsyncMutex::Guard held = co_await std::move(locking);

    const std::string request_id = utils::Uuid::v4().to_string();
    auto [answer, answered] = runtime::oneshot<std::optional<Input>>();
    // Alive while this boundary waits: an empty answer is "taken" only then.
    auto consumer = std::make_shared<int>(0);
    {
        std::lock_guard lock(INBOXES().mutex);
        Inbox* inbox = boundary_inbox_locked(message_id);
        // The waits above can outlast the quit, after which `app` is gone.
        if (inbox == nullptr || !inbox->active || mcp::bridge_shut_down()) co_return;
        inbox->pending = PendingInputRequest{request_id, std::move(answer), consumer};
    }
    const nlohmann::json chunk{{"request_id", request_id}, {"type", "input_request"}};
    server::agent::emit_chunk_for(app, message_id, chunk.dump());

    auto slot = std::make_shared<BoundaryAnswerSlot>();
    runtime::spawn(boundary_forward_answer(slot, std::move(answered)));
    auto waiting = slot->woke.wait_for(wait);
    const bool woken = co_await std::move(waiting);
    (void)woken;  // the slot says what happened either way
    std::optional<Input> input;
    {
        std::lock_guard lock(slot->mutex);
        if (slot->arrived) {
            input = std::move(slot->input);
        } else {
            slot->gave_up = true;
        }
    }
    consumer.reset();

    std::optional<runtime::OneShotReceiver<bool>> delivered;
    std::optional<PendingInputRequest> closed;
    {
        std::lock_guard lock(INBOXES().mutex);
        Inbox* inbox = boundary_inbox_locked(message_id);
        if (inbox != nullptr && inbox->pending && inbox->pending->request_id == request_id) {
            closed = std::exchange(inbox->pending, std::nullopt);
        }
        if (input && inbox != nullptr && inbox->active) {
            if (input->immediate_signal) input->immediate_signal->send(true);
            auto [signal, signalled] = runtime::oneshot<bool>();
            input->immediate_signal = std::move(signal);
            delivered = std::move(signalled);
            // An answer the turn asked for is queued past the limit of 32.
            inbox->queue.push_back(std::move(*input));
            input.reset();
            inbox->wake->notify_one();
        }
    }
    // Whatever is left here (an input the turn cannot take) is dropped now,
    // and its submitter is answered "not taken".
    input.reset();
    closed.reset();
    if (delivered) {
        auto receiving = delivered->receive();
        const std::optional<bool> handed = co_await std::move(receiving);
        (void)handed;
    }
    held.release();
}

runtime::Task<SteeringAnswer> submit_boundary(server::agent::SteeringSubmission submission, std::string window) {
    const SteeringAnswer refused = server::agent::SteeringReply{false, std::nullopt};
    auto [reply, waiting] = runtime::oneshot<SteeringAnswer>();
    {
        std::lock_guard lock(INBOXES().mutex);
        Inbox* inbox = boundary_inbox_locked(submission.assistant_message_id);
        if (inbox == nullptr || !inbox->active || inbox->window_label != window ||
            inbox->session_id != submission.session_id || !inbox->pending || !submission.request_id ||
            inbox->pending->request_id != *submission.request_id) {
            co_return refused;
        }
        PendingInputRequest open = std::move(*inbox->pending);
        inbox->pending.reset();
        if (!boundary_has_content(submission.message) && submission.attachments.empty()) {
            const bool still_waiting = !open.consumer.expired();
            open.answer.send(std::nullopt);
            co_return server::agent::SteeringReply{still_waiting, std::nullopt};
        }
        // A boundary that stopped waiting takes nothing: the input is
        // dropped with its reply, and the wait below hears "not taken".
        if (open.consumer.expired()) co_return refused;
        open.answer.send(input_for(*inbox, submission, std::move(reply)));
    }
    auto receiving = waiting.receive();
    std::optional<SteeringAnswer> answered = co_await std::move(receiving);
    if (!answered) co_return refused;
    co_return std::move(*answered);
}

void install_call_hooks() {
    mcp::CallHooks hooks;
    hooks.tool_started = [](platform::AppHandle*, const std::string& message_id) -> std::function<void()> {
        std::optional<ToolExecution> running = tool_started(message_id);
        if (!running) return {};
        auto mark = std::make_shared<std::optional<ToolExecution>>(std::move(running));
        return [mark] { mark->reset(); };
    };
    hooks.request_input = [](platform::AppHandle* app, const std::string& message_id) {
        runtime::block_on(request_input(app, message_id));
    };
    mcp::set_call_hooks(std::move(hooks));
}

}  // namespace tavik::local_agent::steering::boundary
