#include "project_windows/project_windows.hpp"

#include <utility>

#include "commands/app_handlers/windows.hpp"
#include "commands/project_ops/close.hpp"
#include "project_windows/editor_windows.hpp"
#include "project_windows/launches.hpp"
#include "commands/home_parked_project.hpp"
#include "platform/shell.hpp"
#include "state/project_sessions.hpp"
#include "state/session_workspace.hpp"

namespace tavik::app_handlers {

namespace {

using TextExpected = std::expected<void, std::string>;

runtime::Task<bool> session_holds_project(state::ProjectSession& session) {
    auto id = co_await session.state().project.project_id.read();
    co_return id->has_value();
}

runtime::Task<bool> session_has_unsaved_changes(state::ProjectSession& session) {
    auto project = co_await session.state().project.project.read();
    co_return project->is_dirty;
}

class SessionProjectWindows final : public ProjectWindows {
public:
    SessionProjectWindows(platform::Shell& shell, std::shared_ptr<state::ProjectSessions> sessions)
        : shell_(shell), sessions_(std::move(sessions)) {}

    std::optional<bool> main_holds_project_now() const override {
        auto id = sessions_->main()->state().project.project_id.try_read();
        if (!id) return std::nullopt;
        return id->has_value();
    }

    runtime::Task<bool> holds_project(std::string label) const override {
        const auto session = sessions_->for_window(label);
        if (!session) co_return false;
        co_return co_await session_holds_project(*session);
    }

    bool project_parked() const override { return home_parked_project::is_parked(); }

    void end_park() override { home_parked_project::end_park(shell_); }

    runtime::Task<std::optional<std::string>> window_holding_a_project() const override {
        for (const auto& [label, session] : sessions_->windows()) {
            if (!shell_.has_window(label)) continue;
            const bool holds = co_await session_holds_project(*session);
            if (holds) co_return label;
        }
        co_return std::nullopt;
    }

    runtime::Task<TextExpected> close_project_for_quit(std::string label) override {
        const auto session = sessions_->for_window(label);
        if (!session) {
            co_return std::unexpected("the project window " + label +
                                      ", closed while Tavik was quitting; quit again");
        }
        auto guard = co_await session->state().project.lifecycle->lock();
        const bool unsaved = co_await session_has_unsaved_changes(*session);
        if (unsaved) {
            co_return std::unexpected(
                std::string("An open project has unsaved changes. Quit was cancelled."));
        }
        auto closed = co_await commands::project_ops::close_project_inner(session->state());
        if (!closed) co_return std::unexpected(closed.error().to_string());
        co_return TextExpected{};
    }

    runtime::Task<std::expected<CloseOutcome, std::string>> close_project_under_lock(
        std::string label, KeepProject keep) override {
        const auto session = sessions_->for_window(label);
        if (!session) {
            co_return std::unexpected("the project window " + label + " has closed");
        }
        auto guard = co_await session->state().project.lifecycle->lock();
        if (keep != KeepProject::never) {
            const bool unsaved = co_await session_has_unsaved_changes(*session);
            if (unsaved) co_return CloseOutcome::kept_unsaved_changes;
        }
        if (keep == KeepProject::with_unsaved_changes_or_none) {
            const bool holds = co_await session_holds_project(*session);
            if (!holds) co_return CloseOutcome::kept_no_project;
        }
        auto closed = co_await commands::project_ops::close_project_inner(session->state());
        if (!closed) co_return std::unexpected(closed.error().to_string());
        co_return CloseOutcome::closed;
    }

    runtime::Task<TextExpected> record_normal_quit() override {
        // A background launch never speaks for the user's session; the
        // session workspace checks that itself.
        co_return co_await state::session_workspace::record_normal_quit(&shell_);
    }

    void discard_project_window(std::string_view label) override {
        commands::project_windows::discard_project_window(shell_, label);
    }

    void set_foreground_editor(std::string_view label) override {
        commands::project_windows::set_foreground_editor(shell_, label);
    }

private:
    platform::Shell& shell_;
    std::shared_ptr<state::ProjectSessions> sessions_;
};

}  // namespace

std::shared_ptr<ProjectWindows> make_project_windows(platform::Shell& shell,
                                                     std::shared_ptr<state::ProjectSessions> sessions) {
    return std::make_shared<SessionProjectWindows>(shell, std::move(sessions));
}

}  // namespace tavik::app_handlers
