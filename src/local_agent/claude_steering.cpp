#include "local_agent/claude_steering.hpp"

#include <fmt/format.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "local_agent/claude.hpp"
#include "utils/uuid.hpp"

namespace tavik::local_agent::claude::steering {

namespace {

inbox::Inbox* claude_inbox_of(const std::optional<std::string>& message_id) {
    if (!message_id) return nullptr;
    auto& all = inbox::INBOXES().by_message;
    const auto it = all.find(*message_id);
    return it == all.end() ? nullptr : &it->second;
}

void claude_answer(const inbox::Input& input, inbox::SteeringAnswer answer) { input.reply.send(std::move(answer)); }

}  // namespace

ActiveDriver::ActiveDriver(std::optional<std::string> message_id) : message_id_(std::move(message_id)) {
    std::lock_guard lock(inbox::INBOXES().mutex);
    if (auto* found = claude_inbox_of(message_id_)) {
        found->active = true;
        found->driver_attached = true;
    }
}

void ActiveDriver::reset() {
    if (!message_id_) return;
    std::lock_guard lock(inbox::INBOXES().mutex);
    if (auto* found = claude_inbox_of(message_id_)) {
        found->active = false;
        found->driver_attached = false;
    }
    message_id_.reset();
}

ActiveDriver activate(const std::optional<std::string>& message_id) { return ActiveDriver(message_id); }

std::optional<inbox::Input> take(const std::optional<std::string>& message_id) {
    std::lock_guard lock(inbox::INBOXES().mutex);
    auto* found = claude_inbox_of(message_id);
    if (found == nullptr || !found->active || found->queue.empty()) return std::nullopt;
    inbox::Input input = std::move(found->queue.front());
    found->queue.pop_front();
    return input;
}

bool has_pending(const std::optional<std::string>& message_id) {
    std::lock_guard lock(inbox::INBOXES().mutex);
    auto* found = claude_inbox_of(message_id);
    return found != nullptr && !found->queue.empty();
}

std::string interrupt_line() {
    const nlohmann::json line{{"type", "control_request"},
                              {"request_id", utils::Uuid::v4().to_string()},
                              {"request", nlohmann::json{{"subtype", "interrupt"}}}};
    return line.dump() + "\n";
}

std::string follow_up_line(const std::string& text, const std::string& uuid) {
    nlohmann::json line = nlohmann::json::parse(user_message(text, {}));
    line["uuid"] = uuid;
    return line.dump() + "\n";
}

runtime::Task<void> Pending::forward(int stdin_fd) {
    if (interrupted_) co_return;
    std::optional<inbox::Input> taken = take(message_id_);
    if (!taken) co_return;
    // The follow-up's text goes to the child as the user wrote it; its
    // images and server-side preparation come with the delivery step.
    const std::string uuid = utils::Uuid::v4().to_string();
    std::string line = follow_up_line(taken->message, uuid);
    // With no response running there is nothing to interrupt, and Claude
    // Code would send no result that lets the held line go out.
    if (taken->immediate_now && responding_) {
        auto interrupting = write_stdin_line(stdin_fd, interrupt_line());
        const int error = co_await std::move(interrupting);
        if (error != 0) {
            claude_answer(*taken, std::unexpected(fmt::format("claude interrupt: {}", std::strerror(error))));
            co_return;
        }
        interrupted_ = Held{uuid, std::move(line), std::move(*taken)};
        co_return;
    }
    auto writing = write_stdin_line(stdin_fd, std::move(line));
    const int error = co_await std::move(writing);
    if (error != 0) {
        claude_answer(*taken,
                      std::unexpected(fmt::format("claude input delivery is uncertain: {}", std::strerror(error))));
        co_return;
    }
    responding_ = true;
    if (taken->immediate_signal) taken->immediate_signal->send(true);
    awaiting_.insert_or_assign(uuid, std::move(*taken));
}

runtime::Task<std::optional<std::string>> Pending::resume_interrupted(int stdin_fd) {
    resumed_ = false;
    responding_ = false;  // a result ends the response that was running
    if (!interrupted_) co_return std::nullopt;
    Held held = std::move(*interrupted_);
    interrupted_.reset();
    auto writing = write_stdin_line(stdin_fd, std::move(held.line));
    const int error = co_await std::move(writing);
    if (error != 0) {
        std::string text = fmt::format("claude follow-up after interrupt: {}", std::strerror(error));
        claude_answer(held.input, std::unexpected(text));
        co_return text;
    }
    awaiting_.insert_or_assign(held.uuid, std::move(held.input));
    resumed_ = true;
    responding_ = true;
    co_return std::nullopt;
}

bool Pending::keeps_turn_open() const { return !awaiting_.empty() || interrupted_ || has_pending(message_id_); }

runtime::Task<void> Pending::acknowledge(const std::string& uuid) {
    const auto it = awaiting_.find(uuid);
    if (it == awaiting_.end()) co_return;
    inbox::Input input = std::move(it->second);
    awaiting_.erase(it);
    claude_answer(input, server::agent::SteeringReply{true, std::nullopt});
    if (input.immediate_signal) input.immediate_signal->send(true);
    co_return;
}

void Pending::finish() {
    for (auto& [uuid, input] : awaiting_) {
        claude_answer(
            input,
            std::unexpected(std::string("Claude exited before acknowledging the follow-up; delivery is uncertain")));
        if (input.immediate_signal) input.immediate_signal->send(true);
    }
    awaiting_.clear();
    if (interrupted_) claude_answer(interrupted_->input, server::agent::SteeringReply{false, std::nullopt});
    interrupted_.reset();
}

}  // namespace tavik::local_agent::claude::steering
