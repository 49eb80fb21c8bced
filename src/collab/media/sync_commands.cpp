#include "collab/media/sync_commands.hpp"

#include "collab/media/target.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "server/client.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::collab_media {

runtime::Task<std::expected<SyncUpReport, std::string>> collab_sync_media_up(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, std::optional<std::string> project_id) {
    std::optional<std::string> expected = std::move(project_id);
    auto target = co_await resolve_target(session->state(), std::move(expected));
    if (!target) co_return std::unexpected(std::move(target.error()));
    std::string id = std::move(target->project_id);
    std::filesystem::path root = std::move(target->root);
    auto report = co_await sync_up(app, *client, std::move(id), std::move(root), session);
    co_return report;
}

runtime::Task<std::expected<SyncDownReport, std::string>> collab_sync_media_down(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, std::optional<std::string> project_id) {
    std::optional<std::string> expected = std::move(project_id);
    auto target = co_await resolve_target(session->state(), std::move(expected));
    if (!target) co_return std::unexpected(std::move(target.error()));
    std::string id = std::move(target->project_id);
    std::filesystem::path root = std::move(target->root);
    auto report = co_await sync_down(app, *client, std::move(id), std::move(root), session);
    co_return report;
}

Result<void> register_collab_media_commands(ipc::CommandDispatcher& dispatcher) {
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "collab_sync_media_up", &collab_sync_media_up, ipc::arg::app("appHandle"),
                           ipc::arg::session("state"), ipc::arg::state<server::TavikServerClient>("serverClient"),
                           ipc::arg::optional<std::string>("projectId")));
    each(ipc::bind_command(dispatcher, "collab_sync_media_down", &collab_sync_media_down, ipc::arg::app("appHandle"),
                           ipc::arg::session("state"), ipc::arg::state<server::TavikServerClient>("serverClient"),
                           ipc::arg::optional<std::string>("projectId")));
    return each.result();
}

}  // namespace tavik::commands::collab_media
