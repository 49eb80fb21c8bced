#include "generation/task_stream.hpp"

#include <mutex>
#include <optional>

#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/task_records.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::generation {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::generation::task_stream";

// A payload can be a whole task record; the log keeps its head only, cut
// before a character rather than inside one so the line stays UTF-8.
constexpr std::size_t kLoggedPayloadBytes = 120;

std::string_view logged_head(std::string_view text) {
    if (text.size() <= kLoggedPayloadBytes) return text;
    std::size_t end = kLoggedPayloadBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The stream's bytes, cut into events at each blank line. Events are cut
// before they are decoded, so a character split across two reads is whole
// again; each event is read as UTF-8 with invalid bytes replaced.
class EventReader {
public:
    EventReader(platform::AppHandle* app, std::string task_id) : app_(app), task_id_(std::move(task_id)) {}

    // False once the task has ended (the stream is then closed).
    bool take(std::string_view bytes) {
        std::lock_guard lock(mutex_);
        buffer_.append(bytes);
        for (;;) {
            const std::size_t end = buffer_.find("\n\n");
            if (end == std::string::npos) return !ended_;
            const std::string event = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            if (handle(event, true)) return false;
        }
    }

    // What is left when the stream is over; true when it ended the task.
    bool finish() {
        std::lock_guard lock(mutex_);
        if (ended_) return true;
        if (!buffer_.empty()) {
            const std::string rest = std::move(buffer_);
            buffer_.clear();
            handle(rest, false);
        }
        return ended_;
    }

private:
    // True when this event ended the task. The event left over when the
    // stream closes is forwarded without the two progress log lines.
    bool handle(const std::string& raw, bool logged) {
        if (ended_) return true;
        const auto payload = server::extract_data_payload(utils::lossy_utf8(raw));
        if (!payload) return false;
        if (logged) log::info(kLogTarget, "[gen-sse] payload: " + std::string(logged_head(*payload)));
        auto progress = json::from_text<server::TaskProgressEvent>(*payload);
        if (!progress) return false;
        if (logged) log::info(kLogTarget, "[gen-sse] emit progress: " + progress->task_id + " " + progress->status);
        if (app_ != nullptr) {
            if (auto value = json::to_value(*progress)) app_->emit_all(server::kTaskProgressEvent, *value);
        }
        if (progress->status == "failed") {
            server::emit_done(app_, task_id_, false, progress->error);
            ended_ = true;
        } else if (progress->status == "completed") {
            server::emit_done(app_, task_id_, true, progress->error);
            ended_ = true;
        }
        return ended_;
    }

    platform::AppHandle* app_;
    std::string task_id_;
    std::mutex mutex_;
    std::string buffer_;
    bool ended_ = false;
};

}  // namespace

runtime::Task<void> follow_task(platform::AppHandle* app, std::shared_ptr<const server::TavikServerClient> client,
                                std::string task_id, server::tasks::WaitClock clock) {
    auto reader = std::make_shared<EventReader>(app, task_id);
    std::function<bool(std::string_view)> on_bytes = [reader](std::string_view bytes) { return reader->take(bytes); };
    auto streamed = co_await server::tasks::connect_task_stream(*client, task_id, std::move(on_bytes));
    if (!streamed) {
        if (const auto message = server::connect_refusal_message(streamed.error())) {
            server::emit_done(app, task_id, false, *message);
            log::warn(kLogTarget, "gen stream task " + task_id + " failed: " + streamed.error().to_string());
            co_return;
        }
        if (reader->finish()) co_return;
        log::warn(kLogTarget, "[gen-sse] stream broke for " + task_id + ": " + streamed.error().to_string() +
                                  " \u2014 polling instead");
    } else {
        if (reader->finish()) co_return;
        log::info(kLogTarget, "[gen-sse] stream ended without terminal, polling task " + task_id);
    }
    co_await server::tasks::poll_until_terminal(app, *client, std::move(task_id), std::move(clock));
}

}  // namespace tavik::commands::generation
