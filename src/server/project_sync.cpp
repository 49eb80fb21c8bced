#include "server/project_sync.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::project_sync {

namespace {

namespace repo = state::local_project_repository;
using types::project_model::ProjectId;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::project_sync";

nlohmann::json status(std::string_view mode, const std::optional<ProjectId>& project_id, std::uint32_t pending,
                      std::uint32_t failed, const std::optional<std::string>& last_error) {
    return nlohmann::json{
        {"projectId", project_id ? nlohmann::json(project_id->to_string()) : nlohmann::json(nullptr)},
        {"mode", mode},
        {"scope", "project-wide"},
        {"pendingChanges", pending},
        {"failedChanges", failed},
        {"lastError", last_error ? nlohmann::json(*last_error) : nlohmann::json(nullptr)},
        {"documentsChanged", false},
        {"authorityEpoch", nullptr},
    };
}

void deferred(std::string error) {
    log::debug(kLogTarget, "Project Sync state emit deferred", {{"error", std::move(error)}});
}

}  // namespace

runtime::Task<void> emit_current_project_sync_state(platform::AppHandle& app, state::app::AppState& state) {
    std::optional<ProjectId> project_id;
    {
        auto id = co_await state.project.project_id.read();
        project_id = *id;
    }
    if (!project_id) {
        app.emit_all(PROJECT_SYNC_STATE_EVENT, status("local-only", std::nullopt, 0, 0, std::nullopt));
        co_return;
    }
    auto catalog = state::LocalProjectCatalog::for_app(app);
    auto repository = catalog.repository();
    if (!repository) {
        deferred(repository.error());
        co_return;
    }
    auto read = [shared = *repository, id = *project_id] {
        repo::SqliteProjectSync sync(shared);
        return sync.project_sync_state(id);
    };
    auto sync_state = co_await runtime::spawn_blocking(std::move(read));
    if (!sync_state && sync_state.error().as<repo::repository_error::TeamRequiresSync>()) {
        // A team project is never local-only: it waits for activation.
        app.emit_all(PROJECT_SYNC_STATE_EVENT,
                     status("failed", project_id, 0, 0, std::string("activation-required")));
        co_return;
    }
    if (!sync_state) {
        deferred(sync_state.error().to_string());
        co_return;
    }
    if (sync_state->mode.synced() != nullptr) {
        // The synced status needs the sync engine's overlay and authority.
        deferred("synced project status is not available in this build");
        co_return;
    }
    app.emit_all(PROJECT_SYNC_STATE_EVENT, status("local-only", project_id, sync_state->pending_count,
                                                  sync_state->failed_count, sync_state->last_error));
}

void spawn_project_sync_flush(platform::AppHandle& /*app*/, state::app::AppState& /*state*/) {
    log::debug(kLogTarget, "Project Sync flush skipped: no sync engine in this build");
}

runtime::Task<void> run_project_sync_flush(platform::AppHandle& app, state::app::AppState& state) {
    spawn_project_sync_flush(app, state);
    co_return;
}

}  // namespace tavik::commands::project::project_sync
