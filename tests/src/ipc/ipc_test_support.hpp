#pragma once
// A fake shell handle and a call recorder for the IPC tests.

#include <array>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/call.hpp"
#include "ipc/project_sessions.hpp"
#include "platform/app_handle.hpp"

namespace tavik::ipc::testing {

struct Emitted {
    std::string label;  // empty for emit_all
    std::string event;
    nlohmann::json payload;
};

class FakeApp : public platform::AppHandle {
public:
    std::set<std::string> windows{"main", "project-manager"};
    std::set<std::string> failing_events;  // emits of these events fail

    bool emit_to(std::string_view label, std::string_view event,
                 const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        if (!windows.contains(std::string(label)) || failing_events.contains(std::string(event))) {
            return false;
        }
        emitted_.push_back({std::string(label), std::string(event), payload});
        return true;
    }
    void emit_all(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        emitted_.push_back({"", std::string(event), payload});
    }
    void run_on_main(std::function<void()> work) override { work(); }

    std::vector<Emitted> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Emitted> emitted_;
};

// The registry of window sessions as the gate and the session reader see it.
class FakeSessions : public ProjectSessionsView {
public:
    std::string foreground = "main";
    std::set<std::string> closed_editors;  // editor windows without a session

    std::shared_ptr<state::ProjectSession> for_window(std::string_view label) const override {
        if (label.starts_with("editor-") && closed_editors.contains(std::string(label))) {
            return nullptr;
        }
        // Any non-null handle stands for "a session"; the main session is main_session.
        return label.starts_with("editor-") ? editor_session : main_session;
    }
    std::string foreground_label() const override { return foreground; }

    std::shared_ptr<state::ProjectSession> main_session = fake_session(1);
    std::shared_ptr<state::ProjectSession> editor_session = fake_session(2);

private:
    // ProjectSession is only declared here; an aliasing pointer gives a
    // distinct non-null handle without needing its definition.
    static std::shared_ptr<state::ProjectSession> fake_session(int tag) {
        static const auto anchor = std::make_shared<std::array<std::max_align_t, 4>>();
        return std::shared_ptr<state::ProjectSession>(
            anchor, reinterpret_cast<state::ProjectSession*>(&(*anchor)[tag]));
    }
};

// Collects the answers of one call; answers() counts them, wait() waits for one.
class Recorder {
public:
    Reply reply() {
        auto self = state_;
        return Reply([self](Answer answer) {
            std::lock_guard lock(self->mutex);
            self->answers.push_back(std::move(answer));
            self->cv.notify_all();
        });
    }

    std::size_t count() const {
        std::lock_guard lock(state_->mutex);
        return state_->answers.size();
    }

    // The first answer, waiting generously for an asynchronous one.
    Answer wait() const {
        std::unique_lock lock(state_->mutex);
        const bool got = state_->cv.wait_for(lock, std::chrono::seconds(30),
                                             [&] { return !state_->answers.empty(); });
        if (!got) {
            return AnswerError{R"("test: no answer within 30 s")"};
        }
        return state_->answers.front();
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable cv;
        std::vector<Answer> answers;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline IpcCall make_call(std::string command, CallBody body, std::string label,
                         platform::AppHandle* app, Recorder& recorder) {
    return IpcCall{std::move(command), std::move(body), std::move(label), app, recorder.reply()};
}

// "json:<text>", "bytes:<n>" or "error:<text>": one string to compare in tables.
inline std::string show(const Answer& answer) {
    struct {
        std::string operator()(const AnswerJson& a) const { return "json:" + a.text; }
        std::string operator()(const AnswerBytes& a) const {
            return "bytes:" + std::to_string(a.bytes.size());
        }
        std::string operator()(const AnswerError& a) const { return "error:" + a.text; }
    } visitor;
    return std::visit(visitor, answer);
}

// A text as the JSON string an answer carries it in.
inline std::string json_string(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

}  // namespace tavik::ipc::testing
