#include "persistence/auto_save/loop.hpp"

#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/auto_save/auto_save_commands.hpp"
#include "persistence/auto_save/open_check.hpp"
#include "persistence/auto_save/save_on_edit.hpp"
#include "server/project_sync.hpp"
#include "persistence/save/save_timeline_authority.hpp"
#include "platform/app_handle.hpp"
#include "runtime/guarded.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "types/project_path.hpp"
#include "utils/log.hpp"

namespace tavik::commands::auto_save {

namespace {

constexpr std::string_view kLoopLogTarget = "tavik_app_lib::commands::auto_save::loop";

// The last pause message written to the log, shared by every window's loop
// so that a lasting pause is logged once, not on every tick of every window.
runtime::MutexLocked<std::optional<std::string>>& last_pause_logged() {
    static runtime::MutexLocked<std::optional<std::string>> last;
    return last;
}

// The task holds the window's state only while it works: a window whose
// state is gone has dropped its wake sender, which closes the channel.
runtime::Task<void> run_loop(std::weak_ptr<state::app::AppState> window, WakeReceiver receiver, LoopWork work,
                             OpenCheck open) {
    for (;;) {
        std::uint64_t interval_secs = 0;
        {
            auto state = window.lock();
            if (!state || !open.still_open(*state)) break;
            auto interval = co_await state->project.auto_save.interval_secs.lock();
            interval_secs = *interval;
        }
        const AutoSaveClock::time_point deadline =
            AutoSaveClock::now() + std::chrono::seconds(static_cast<std::int64_t>(interval_secs));
        if (work.before_wait) work.before_wait(deadline);
        const bool woken = co_await receiver.signal().wait_until(deadline);
        if (receiver.closed()) break;
        // A wake starts the wait again with the interval as it is now.
        if (woken) continue;
        auto state = window.lock();
        if (!state) break;
        if (!state->project.auto_save.enabled.load()) continue;
        co_await work.tick(state);
    }
    if (work.ended) work.ended();
}

runtime::Task<void> install_sender(std::shared_ptr<state::app::AppState> state,
                                   std::shared_ptr<runtime::Notify> sender) {
    std::shared_ptr<runtime::Notify> replaced;
    {
        auto wake = co_await state->project.auto_save.loop_wake.lock();
        replaced = std::exchange(*wake, std::move(sender));
    }
    // Dropping the previous sender closes its channel: the loop and the
    // save-on-edit task it fed end at their next wait.
}

}  // namespace

nlohmann::json auto_save_failure_json(const AutoSaveFailure& failure) {
    nlohmann::json out = nlohmann::json::object();
    out["paused"] = failure.paused;
    out["message"] = failure.message;
    out["project_path"] = failure.project_path ? nlohmann::json(*failure.project_path) : nlohmann::json(nullptr);
    return out;
}

runtime::Task<Result<AutoSaveOutcome>> perform_auto_save_for_app(platform::AppHandle& app,
                                                                 state::app::AppState& state) {
    // Serialises the tick with open, save, restore and edits of the project.
    auto lifecycle = co_await state.project.lifecycle->lock();
    bool dirty = false;
    std::optional<std::string> path;
    std::optional<types::project_model::ProjectId> project_id;
    {
        auto id = co_await state.project.project_id.read();
        project_id = *id;
    }
    std::optional<types::ProjectState> copy;
    {
        auto project = co_await state.project.project.read();
        dirty = project->is_dirty;
        path = project->project_info.file_path;
        if (dirty && path && project_id) copy = *project;
    }
    if (copy && types::resolve_workspace_root(*path)) {
        // The catalogue holds the timeline the snapshot is taken of.
        const auto catalog = state::LocalProjectCatalog::for_app(app);
        std::string reason(kAutosavedTimelineReason);
        auto recorded =
            co_await project::persist_reloaded_timeline_authority(catalog, *copy, std::move(reason), *project_id);
        if (!recorded) co_return std::unexpected(std::move(recorded.error()));
    }
    copy.reset();
    auto outcome = co_await perform_auto_save(state);
    if (outcome && dirty) {
        co_await project::project_sync::emit_current_project_sync_state(app, state);
        project::project_sync::spawn_project_sync_flush(app, state);
    }
    co_return outcome;
}

runtime::Task<void> report_tick(platform::AppHandle& app, state::app::AppState& state,
                                const Result<AutoSaveOutcome>& result) {
    AutoSaveFailure failure;
    if (!result) {
        {
            auto last = co_await last_pause_logged().lock();
            last->reset();
        }
        failure.message = result.error().to_string();
        log::error(kLoopLogTarget, "Auto-save failed", {{"error", failure.message}});
    } else if (const auto* paused = std::get_if<AutoSavePaused>(&*result)) {
        {
            auto last = co_await last_pause_logged().lock();
            if (*last != paused->message) {
                log::warn(kLoopLogTarget, "Auto-save paused", {{"reason", paused->message}});
                *last = paused->message;
            }
        }
        failure.paused = true;
        failure.message = paused->message;
    } else {
        co_return;
    }
    {
        auto project = co_await state.project.project.read();
        failure.project_path = project->project_info.file_path;
    }
    app.emit_all(AUTO_SAVE_FAILED_EVENT, auto_save_failure_json(failure));
}

void spawn_auto_save_loop(std::shared_ptr<state::app::AppState> state, WakeReceiver receiver, LoopWork work,
                          std::shared_ptr<const state::ProjectSessions> sessions) {
    runtime::spawn(run_loop(state, std::move(receiver), std::move(work), OpenCheck(sessions)));
}

void start_auto_save_loop_with(platform::AppHandle& app, const std::shared_ptr<state::app::AppState>& state,
                               LoopWork loop) {
    WakeChannel channel = make_wake_channel();
    save_on_edit::spawn(app, state, std::move(channel.save_on_edit));
    runtime::spawn(install_sender(state, std::move(channel.sender)));
    spawn_auto_save_loop(state, std::move(channel.loop), std::move(loop), app.managed().get<state::ProjectSessions>());
}

void start_auto_save_loop(platform::AppHandle& app, const std::shared_ptr<state::app::AppState>& state) {
    platform::AppHandle* handle = &app;
    LoopWork work;
    work.tick = [handle](std::shared_ptr<state::app::AppState> window) -> runtime::Task<void> {
        const Result<AutoSaveOutcome> result = co_await perform_auto_save_for_app(*handle, *window);
        co_await report_tick(*handle, *window, result);
    };
    start_auto_save_loop_with(app, state, std::move(work));
}

}  // namespace tavik::commands::auto_save
