#pragma once
// The project windows and the exit persistence as the window and quit
// handlers see them, recording what they are asked.

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_exit_deadline.hpp"
#include "app_handlers/exit_persistence.hpp"
#include "project_windows/project_windows.hpp"
#include "commands/app_handlers/windows.hpp"

namespace tavik::test {

class FakeProjectWindows : public app_handlers::ProjectWindows {
public:
    // Windows whose session holds a project, in the order "main" first.
    mutable std::vector<std::string> holding;
    bool main_lock_busy = false;
    mutable bool parked = false;
    std::map<std::string, std::string> close_failures;  // label → error text
    std::set<std::string> unsaved;                       // windows with unsaved changes
    // The page of "main" lets its project go (or parks it, when
    // `park_on_release`) on this look at it; never when negative.
    int main_released_at_look = -1;
    bool park_on_release = false;

    std::optional<bool> main_holds_project_now() const override {
        if (main_lock_busy) return std::nullopt;
        return holds("main");
    }
    runtime::Task<bool> holds_project(std::string label) const override {
        if (label == "main" && main_released_at_look >= 0 && looks_++ == main_released_at_look) {
            if (park_on_release) {
                parked = true;
            } else {
                std::erase(holding, std::string("main"));
            }
        }
        co_return holds(label);
    }
    bool project_parked() const override { return parked; }
    void end_park() override { record("end_park"); }
    runtime::Task<std::optional<std::string>> window_holding_a_project() const override {
        if (holding.empty()) co_return std::nullopt;
        co_return holding.front();
    }
    runtime::Task<std::expected<void, std::string>> close_project_for_quit(std::string label) override {
        record("close " + label);
        if (auto failure = close_failures.find(label); failure != close_failures.end()) {
            co_return std::unexpected(failure->second);
        }
        std::erase(holding, label);
        co_return std::expected<void, std::string>{};
    }
    runtime::Task<std::expected<app_handlers::CloseOutcome, std::string>> close_project_under_lock(
        std::string label, app_handlers::KeepProject keep) override {
        using app_handlers::CloseOutcome;
        using app_handlers::KeepProject;
        record("close_under_lock " + label);
        if (keep != KeepProject::never && unsaved.contains(label)) {
            co_return CloseOutcome::kept_unsaved_changes;
        }
        if (keep == KeepProject::with_unsaved_changes_or_none && !holds(label)) {
            co_return CloseOutcome::kept_no_project;
        }
        if (auto failure = close_failures.find(label); failure != close_failures.end()) {
            co_return std::unexpected(failure->second);
        }
        std::erase(holding, label);
        co_return CloseOutcome::closed;
    }
    runtime::Task<std::expected<void, std::string>> record_normal_quit() override {
        record("normal_quit");
        co_return std::expected<void, std::string>{};
    }
    void discard_project_window(std::string_view label) override {
        record("discard " + std::string(label));
    }
    void set_foreground_editor(std::string_view label) override {
        record("foreground " + std::string(label));
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    bool holds(const std::string& label) const {
        return std::ranges::find(holding, label) != holding.end();
    }
    void record(std::string call) const {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
    mutable int looks_ = 0;
};

class FakeExitPersistence : public app_handlers::ExitPersistence {
public:
    runtime::Task<void> persist_before_app_exit() override {
        ++before_exit;
        co_return;
    }
    void persist_on_exit() override { ++on_exit; }
    std::atomic<int> before_exit{0};
    std::atomic<int> on_exit{0};
};

// The process-wide exit flags start clear in every test.
inline void reset_exit_flags() {
    app_exit_deadline::EXITING = false;
    app_exit_deadline::EXIT_CODE = 0;
    app_handlers::QUIT_CONFIRMED = false;
}

}  // namespace tavik::test
