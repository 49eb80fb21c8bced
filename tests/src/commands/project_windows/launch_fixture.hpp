#pragma once
// Launch tests' common ground: a fake shell with managed window sessions, a
// clock whose claim timeout fires only when the test says so, and launches
// run on a thread of their own while the test plays the new page.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "project_windows/launches.hpp"
#include "control/external_sessions.hpp"
#include "commands/home_parked_project.hpp"
#include "runtime/sync.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/fake_shell.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::project_windows::testing {

class FakeLaunchClock final : public LaunchClock {
public:
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms_.load()));
    }
    runtime::Task<void> sleep_for(std::chrono::steady_clock::duration) override {
        auto wake = std::make_shared<runtime::Notify>();
        {
            std::lock_guard held(mutex_);
            sleepers_.push_back(wake);
            ++started_;
        }
        co_await wake->notified();
    }
    void advance(std::chrono::milliseconds by) { now_ms_ += by.count(); }
    // Once `timers` claim timers have started in this test, every one still
    // running runs out now.
    void expire(std::size_t timers) {
        for (int i = 0; i < 5000; ++i) {
            {
                std::lock_guard held(mutex_);
                if (started_ >= timers) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        release();
    }
    void release() {
        std::lock_guard held(mutex_);
        for (auto& wake : sleepers_) wake->notify_one();
        sleepers_.clear();
    }

private:
    std::atomic<std::int64_t> now_ms_{1'000'000};
    std::mutex mutex_;
    std::vector<std::shared_ptr<runtime::Notify>> sleepers_;  // guarded by mutex_
    std::size_t started_ = 0;                                  // guarded by mutex_
};

class LaunchTest : public ::testing::Test {
public:
    using LabelResult = std::expected<std::string, std::string>;

    void SetUp() override {
        set_launch_clock(clock);
        state::manage_project_sessions(shell.managed(), sessions);
        shell.managed().manage(external);
        *home_parked_project::PARKED.lock() = std::nullopt;
    }
    void TearDown() override {
        clock->release();
        set_launch_clock(nullptr);
    }

    std::future<LabelResult> launch(ProjectWindowLaunch payload, std::string opener = "main",
                                    bool background = false) {
        return std::async(std::launch::async, [this, payload = std::move(payload), opener, background]() mutable {
            return runtime::block_on(launch_project_window(shell, std::move(payload), opener, background));
        });
    }

    // The label of the window the launch built, once it exists.
    std::string built_window(std::size_t already = 0) {
        for (int i = 0; i < 2000; ++i) {
            std::vector<std::string> editors;
            for (const std::string& label : shell.window_labels()) {
                if (label.starts_with("editor-")) editors.push_back(label);
            }
            if (editors.size() > already) return editors.back();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "no window was built";
        return {};
    }

    static std::string lifecycle_log() {
        auto dir = utils::data_dir();
        if (!dir) return {};
        std::ifstream in(*dir / "lifecycle.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static ProjectWindowLaunch open_path(std::string path) {
        ProjectWindowLaunch payload;
        payload.path = std::move(path);
        return payload;
    }

    std::shared_ptr<FakeLaunchClock> clock = std::make_shared<FakeLaunchClock>();
    std::shared_ptr<state::ProjectSessions> sessions =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state("Main"));
    std::shared_ptr<control::ExternalSessions> external = std::make_shared<control::ExternalSessions>();
    test::FakeShell& shell = test::FakeShell::make();
};

}  // namespace tavik::commands::project_windows::testing
