#include "persistence/sync/project_sync_media_commands.hpp"

#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "persistence/sync/project_sync_font_retry.hpp"
#include "persistence/sync/project_sync_media.hpp"
#include "persistence/sync/project_sync_media_plan.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::commands::project::project_sync_originals {

void request_originals(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> window,
                       const utils::Uuid& project_id, const std::vector<utils::Uuid>& media_ids) {
    for (const utils::Uuid& id : media_ids) {
        project_sync_media_plan::set_want(project_id, id, project_sync_media_plan::want::OriginalRequested{});
    }
    project_sync_media::spawn_media_transfer(app, std::move(window), project_id);
}

runtime::Task<std::expected<void, std::string>> fetch_project_sync_originals(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::vector<std::string> media_ids) {
    std::vector<utils::Uuid> ids;
    for (const std::string& text : media_ids) {
        auto id = types::project_model::ProjectId::parse(text);
        if (!id) co_return std::unexpected("invalid media id: " + id.error());
        ids.push_back(id->uuid());
    }
    std::optional<types::project_model::ProjectId> open;
    {
        auto slot = co_await session->state().project.project_id.read();
        open = *slot;
    }
    if (!open) co_return std::unexpected(std::string("No active project"));
    request_originals(app, std::move(session), open->uuid(), ids);
    co_return std::expected<void, std::string>();
}

}  // namespace tavik::commands::project::project_sync_originals

namespace tavik::commands::project::project_sync_media {

Result<void> register_project_sync_media_commands(ipc::CommandDispatcher& dispatcher) {
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "fetch_project_sync_originals",
                           &project_sync_originals::fetch_project_sync_originals, ipc::arg::app("appHandle"),
                           ipc::arg::session("state"), ipc::arg::json<std::vector<std::string>>("mediaIds")));
    each(ipc::bind_command(dispatcher, "retry_project_fonts", &project_sync_font_retry::retry_project_fonts,
                           ipc::arg::app("appHandle"), ipc::arg::session("state")));
    return each.result();
}

}  // namespace tavik::commands::project::project_sync_media
