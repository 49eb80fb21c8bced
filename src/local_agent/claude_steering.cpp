#include "local_agent/claude_steering.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "local_agent/claude.hpp"
#include "local_agent/steering_delivery.hpp"
#include "utils/uuid.hpp"

namespace tavik::local_agent::claude::steering {

namespace {

void claude_answer(const inbox::Input& input, inbox::SteeringAnswer answer) { input.reply.send(std::move(answer)); }

// Turns each wake-up of the inbox into a count on the descriptor. It ends
// at the first wake-up after the driver let go of it (the driver gives one
// as it lets go), so no frame waits on after the run.
runtime::Task<void> claude_wake_relay(std::shared_ptr<WakeDescriptor::Relay> relay) {
    while (!relay->stop.load()) {
        auto woken = relay->notify->notified();
        co_await std::move(woken);
        if (relay->stop.load()) break;
        const std::uint64_t one = 1;
        while (::write(relay->fd.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace

std::string interrupt_line() {
    const nlohmann::json line{{"type", "control_request"},
                              {"request_id", utils::Uuid::v4().to_string()},
                              {"request", nlohmann::json{{"subtype", "interrupt"}}}};
    return line.dump() + "\n";
}

std::string follow_up_line(const server::local_runtime::PreparedSteeringInput& prepared, const std::string& uuid) {
    nlohmann::json line = nlohmann::json::parse(user_message(prepared.message, prepared.images));
    line["uuid"] = uuid;
    return line.dump() + "\n";
}

WakeDescriptor::WakeDescriptor(std::shared_ptr<runtime::Notify> notify) : relay_(std::make_shared<Relay>()) {
    relay_->notify = std::move(notify);
    relay_->fd = utils::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Without a descriptor the driver still forwards after every line.
    if (relay_->fd && relay_->notify) runtime::spawn(claude_wake_relay(relay_));
}

WakeDescriptor::~WakeDescriptor() {
    relay_->stop.store(true);
    if (relay_->fd && relay_->notify) relay_->notify->notify_one();
}

int WakeDescriptor::fd() const { return relay_->fd.get(); }

bool WakeDescriptor::drain() const {
    std::uint64_t count = 0;
    return relay_->fd && ::read(relay_->fd.get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

runtime::Task<void> Pending::forward(int stdin_fd) {
    if (interrupted_) co_return;
    // One that failed to prepare reached nobody, so the next queued one may
    // go in the same pass: it may have no wake-up or output line to come.
    for (;;) {
        std::optional<inbox::Input> taken = inbox::take();
        if (!taken) co_return;
        auto preparing = steering_delivery::prepare(app_, *taken);
        steering_delivery::Prepared prepared = co_await std::move(preparing);
        const auto* ready = std::get_if<server::local_runtime::PreparedSteeringInput>(&prepared);
        if (ready == nullptr) {
            steering_delivery::answer_unprepared(*taken, prepared);
            if (std::holds_alternative<steering_delivery::Failed>(prepared)) continue;
            co_return;
        }
        const std::string uuid = utils::Uuid::v4().to_string();
        std::string line = follow_up_line(*ready, uuid);
        // With no response running there is nothing to interrupt, and Claude
        // Code would send no result that lets the held line go out. A tool
        // call that began while the input was being prepared is not cut off
        // either: the line goes in as one sent while it ran.
        if (taken->immediate_now && responding_ && !inbox::tool_running()) {
            auto interrupting = write_stdin_line(stdin_fd, interrupt_line());
            const int error = co_await std::move(interrupting);
            if (error != 0) {
                claude_answer(*taken, std::unexpected(fmt::format("claude interrupt: {}", std::strerror(error))));
                co_return;
            }
            interrupted_ = Held{uuid, std::move(line), std::move(*taken)};
            idle_ = false;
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
        idle_ = false;
        // The line is with the agent now: a boundary holding a tool result for
        // it lets the result go, so Claude Code is not left waiting on the very
        // tool call it would have to finish before it replays the line.
        if (taken->immediate_signal) taken->immediate_signal->send(true);
        awaiting_.insert_or_assign(uuid, std::move(*taken));
        co_return;
    }
}

runtime::Task<std::optional<std::string>> Pending::resume_interrupted(int stdin_fd) {
    resumed_ = false;
    responding_ = false;  // a result ends the response that was running
    idle_ = awaiting_.empty() && !interrupted_;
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

bool Pending::keeps_turn_open() const { return !awaiting_.empty() || interrupted_ || inbox::has_pending(); }

runtime::Task<void> Pending::acknowledge(const std::string& uuid) {
    const auto it = awaiting_.find(uuid);
    if (it == awaiting_.end()) co_return;
    inbox::Input input = std::move(it->second);
    awaiting_.erase(it);
    auto acknowledging = steering_delivery::acknowledge(app_, std::move(input));
    co_await std::move(acknowledging);
}

void Pending::finish() {
    for (auto& [uuid, input] : awaiting_) {
        claude_answer(
            input,
            std::unexpected(std::string("Claude exited before acknowledging the follow-up; delivery is uncertain")));
        if (input.immediate_signal) input.immediate_signal->send(true);
    }
    awaiting_.clear();
    // The held one never reached the agent: not taken, its interrupt
    // released unfired with it.
    if (interrupted_) claude_answer(interrupted_->input, server::agent::SteeringReply{false, std::nullopt});
    interrupted_.reset();
}

}  // namespace tavik::local_agent::claude::steering
