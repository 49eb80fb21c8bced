#include "server/project_sync.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/app_handle.hpp"
#include "server/project_sync_status.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::project_sync {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::project_sync";

std::atomic<ProjectSyncFlushRun> installed_flush{nullptr};

// The windows with a background flush running, and whether another waits.
// An entry lives exactly as long as its window's run loop, which holds the
// window state, so no other window can take its address meanwhile.
std::mutex background_mutex;
std::map<const state::app::AppState*, bool> background_waiting;  // guarded by background_mutex

runtime::Task<void> background_flushes(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state) {
    for (;;) {
        co_await run_project_sync_flush(app, *state);
        const std::lock_guard lock(background_mutex);
        const auto slot = background_waiting.find(state.get());
        if (!slot->second) {
            background_waiting.erase(slot);
            co_return;
        }
        slot->second = false;
    }
}

}  // namespace

runtime::Task<void> emit_current_project_sync_state(platform::AppHandle& app, state::app::AppState& state) {
    auto status = co_await sync_status_for_active(app, state, std::nullopt);
    if (!status) {
        log::debug(kLogTarget, "Project Sync state emit deferred", {{"error", status.error().to_string()}});
        co_return;
    }
    emit_status(app, std::move(*status));
}

void install_project_sync_flush(ProjectSyncFlushRun run) { installed_flush.store(run); }

void spawn_project_sync_flush(platform::AppHandle& app, state::app::AppState& state) {
    const auto sessions = app.managed().get<state::ProjectSessions>();
    if (!sessions) return;
    const auto session = sessions->session_of(state);
    if (!session) return;
    {
        const std::lock_guard lock(background_mutex);
        const auto [slot, started] = background_waiting.try_emplace(&state, false);
        if (!started) {
            slot->second = true;
            return;
        }
    }
    runtime::spawn(background_flushes(app, session->shared_state()));
}

runtime::Task<void> run_project_sync_flush(platform::AppHandle& app, state::app::AppState& state) {
    const ProjectSyncFlushRun run = installed_flush.load();
    if (run == nullptr) {
        log::debug(kLogTarget, "Project Sync flush skipped: no sync engine installed");
        co_return;
    }
    co_await run(app, state);
}

}  // namespace tavik::commands::project::project_sync
