#include "commands/media_catalog.hpp"

#include "audio/audio_source.hpp"
#include "production_tracking/active_project.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::media_catalog {

runtime::Task<std::expected<std::vector<MediaCatalogEntry>, std::string>> media_catalog_status(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::string expected_project_id) {
    auto lifecycle = session->state().project.lifecycle;
    state::LifecycleGuard held = co_await lifecycle->lock();

    auto project_id = co_await production_tracking::require_active_project(session, std::move(expected_project_id));
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    auto repository = state::LocalProjectCatalog::for_app(*app).repository();
    if (!repository) co_return std::unexpected(std::move(repository.error()));

    auto work = [repository = std::move(*repository), id = *project_id] {
        return state::local_project_repository::media_catalog_status_task(repository, id);
    };
    auto joined = co_await audio_source::join_blocking(std::move(work));
    if (!joined) co_return std::unexpected(std::move(joined.error()));
    if (!*joined) co_return std::unexpected(joined->error().to_string());

    // The window may have switched projects while the drives answered.
    auto same = co_await production_tracking::require_same_active_project(session, *project_id);
    if (!same) co_return std::unexpected(std::move(same.error()));
    co_return std::move(**joined);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "media_catalog_status", &media_catalog_status, ipc::arg::app("app"),
                             ipc::arg::session("state"), ipc::arg::json<std::string>("expectedProjectId"));
}

}  // namespace tavik::commands::media_catalog
