#include "commands/project_ops/close.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "mlt_engine/app_setup.hpp"
#include "persistence/auto_save/session_lock_release.hpp"
#include "ai_studio/workspace_paths.hpp"
#include "persistence/ai_studio/ai_studio_graph_overrides.hpp"
#include "persistence/ai_studio/ai_studio_refs.hpp"
#include "persistence/canvas_materialization.hpp"
#include "persistence/sync/project_sync_authority.hpp"
#include "proxy/cancel.hpp"
#include "sequence/sequence_edit.hpp"
#include "ipc/bind.hpp"
#include "mlt_engine/blocking_tasks.hpp"
#include "preview/monitors/program/playback/cache/playback_slot.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "state/app/app_state.hpp"
#include "state/app/clear_sessions.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::project_ops {

namespace {

// A new window's project, its two dates one reading of the clock.
types::ProjectState fresh_untitled_project() {
    types::ProjectState project = app_setup::untitled_project();
    project.project_info.modified_at = project.project_info.created_at;
    return project;
}

// The frame cache is shared by every window, so this empties it for all.
runtime::Task<void> clear_frame_cache(state::app::AppState& state) {
    state.cache.invalidate_mlt_frame_cache();
    co_await state::app::clear_all_sessions(state);
}

// Runs one release task on the blocking pool: the task's failure (a
// session that was never registered ends it) and the session's error each
// with its own text.
template <typename Release>
runtime::Task<std::optional<std::string>> release_on_pool(const state::ManagedState& managed, Release release,
                                                          std::string_view worker_failed,
                                                          std::string_view release_failed) {
    auto work = [&managed, release] { return release(managed); };
    try {
        const mlt_engine::session::SessionResult<void> done = co_await runtime::spawn_blocking(std::move(work));
        if (!done) co_return std::string(release_failed) + done.error().message();
    } catch (const std::exception& failure) {
        co_return std::string(worker_failed) + failure.what();
    }
    co_return std::nullopt;
}

}  // namespace

runtime::Task<Result<std::optional<types::ProjectState>>> close_project_inner(state::app::AppState& state) {
    state::app::ProjectDomain& domain = state.project;

    // Dropping the watcher stops it.
    std::optional<state::ProjectWatcher> watcher = std::exchange(*domain.project_watcher.lock(), std::nullopt);
    watcher.reset();
    co_await clear_frame_cache(state);
    {
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::take(state);
        locks.history().clear();
    }
    co_await auto_save::clear_session_lock_for_current_project(state);
    // Only this project's graph override goes with it; another window's
    // repaired graph keeps standing in for its file.
    std::optional<std::filesystem::path> closing_graph;
    {
        auto project = co_await domain.project.read();
        if (auto paths = ai_studio::workspace_paths(*project)) closing_graph = project::graph_path_for_root(paths->root);
    }
    {
        // Undo then project, so no undo step can land on the new project
        // from the old one.
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::take(state);
        locks.history().clear();
        types::ProjectState fresh = fresh_untitled_project();
        {
            types::ProjectState* project = co_await locks.write_project();
            *project = std::move(fresh);
            state.bump_sequence_version();
            locks.release_project();
        }
    }
    {
        auto open = co_await domain.project_open.write();
        *open = false;
    }
    {
        auto id = co_await domain.project_id.write();
        if (id->has_value()) project::project_sync::clear_team_authority_verification(**id);
        *id = std::nullopt;
    }
    {
        auto mode = co_await domain.storage_mode.write();
        *mode = std::nullopt;
    }
    {
        auto stamp = co_await domain.entry_layout_stamp.lock();
        stamp->reset();
    }
    co_await project::clear_graph_read_overrides(std::move(closing_graph));
    {
        auto written = co_await domain.written_files.lock();
        written->clear();
    }
    {
        auto repo = co_await domain.git_repo.write();
        *repo = nullptr;
    }
    {
        auto last = co_await domain.last_commit.lock();
        last->reset();
    }
    {
        auto workspace = co_await domain.workspace_watcher.write();
        *workspace = nullptr;
    }
    co_return std::optional<types::ProjectState>{};
}

runtime::Task<std::optional<std::string>> release_native_playback(platform::AppHandle* app,
                                                                  tavik::preview::MetalPreviewState& preview) {
    preview.scheduler().invalidate_surface();
    if (app == nullptr) co_return std::nullopt;
    state::ManagedState& managed = app->managed();
    // Held to the end, so no playback start slips in while the graphs go.
    runtime::AsyncMutex::Guard start_lock;
    if (auto slot = managed.get<mlt_engine::PlaybackFrameCacheSlot>()) {
        start_lock = co_await mlt_engine::stop_program_playback_while_start_gated(*slot);
    }
    namespace tasks = mlt_engine::blocking_tasks;
    std::optional<std::string> failed = co_await release_on_pool(
        managed, &tasks::release_program_graphs, "MLT close worker join failed: ", "MLT session close failed: ");
    if (failed) co_return failed;
    failed = co_await release_on_pool(managed, &tasks::release_frame_session_graphs,
                                      "MLT frame close worker failed: ", "MLT frame session close failed: ");
    if (failed) co_return failed;
    if (auto warp = managed.get<mlt_engine::WarpStabilizerAnalysisCoordinator>()) warp->clear();
    co_return std::nullopt;
}

runtime::Task<Result<void>> close_project(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                          std::shared_ptr<tavik::preview::MetalPreviewState> preview) {
    state::app::AppState& state = session->state();
    state::LifecycleGuard held = co_await state.project.lifecycle->lock();
    if (app != nullptr) {
        Result<bool> healed = co_await project::canvas_materialization::heal_pending_canvas_for_active_project(*app, state);
        if (!healed) co_return std::unexpected(std::move(healed.error()));
    }
    (void)proxy::cancel_active_proxy_job(state);
    (void)co_await close_project_inner(state);
    std::optional<std::string> failed = co_await release_native_playback(app, *preview);
    if (failed) co_return std::unexpected(TavikError(error_kind::PlaybackError{std::move(*failed)}));
    co_return Result<void>{};
}

runtime::Task<Result<bool>> is_project_dirty(std::shared_ptr<state::ProjectSession> session) {
    auto project = co_await session->state().project.project.read();
    co_return project->is_dirty;
}

runtime::Task<Result<std::optional<std::string>>> get_active_project_id(
    std::shared_ptr<state::ProjectSession> session) {
    auto id = co_await session->state().project.project_id.read();
    if (!id->has_value()) co_return std::optional<std::string>{};
    co_return std::optional<std::string>((*id)->to_string());
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "close_project", &close_project, ipc::arg::app("appHandle"),
                                       ipc::arg::session("state"),
                                       ipc::arg::state<tavik::preview::MetalPreviewState>("metalState"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "is_project_dirty", &is_project_dirty, ipc::arg::session("state"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "get_active_project_id", &get_active_project_id,
                             ipc::arg::session("state"));
}

}  // namespace tavik::commands::project_ops
