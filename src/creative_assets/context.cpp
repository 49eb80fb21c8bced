#include "creative_assets/context.hpp"

#include "commands/project/server_commands.hpp"
#include "persistence/server/server_identity.hpp"
#include "state/project_sessions.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "server/creative_assets.hpp"

namespace tavik::commands::creative_assets {

namespace tracking = production_tracking;
namespace repo = project_workspaces_repository;

runtime::Task<std::expected<std::string, std::string>> resolve_server_project_id(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, tracking::ProjectId project_id) {
    auto repository = repo::project_repository(*app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    auto owner = repo::team_owner_id(*repository, project_id);
    if (!owner) co_return std::unexpected(std::move(owner.error()));
    if (*owner) co_return project_id.to_string();
    auto linked = co_await project::ai_ensure_server_project_id(app, std::move(session), std::move(client));
    if (!linked) co_return std::unexpected(linked.error().to_string());
    co_return std::move(*linked);
}

runtime::Task<std::expected<nlohmann::json, std::string>> send_in_context(
    std::shared_ptr<state::ProjectSession> session, const server::TavikServerClient& client, const Context& context,
    std::string method, std::string path, std::optional<nlohmann::json> body) {
    auto answer = co_await server::creative_assets::creative_asset_api(client, context.account, std::move(method),
                                                                       std::move(path), std::move(body));
    if (!answer) co_return std::unexpected(answer.error().to_string());
    auto same = co_await tracking::require_same_active_project(std::move(session), context.project_id);
    if (!same) co_return std::unexpected(std::move(same.error()));
    co_return std::move(*answer);
}

runtime::Task<std::expected<Context, std::string>> context(platform::AppHandle* app,
                                                           std::shared_ptr<state::ProjectSession> session,
                                                           std::string expected_project_id,
                                                           std::shared_ptr<server::TavikServerClient> client) {
    auto project = co_await tracking::require_active_project(session, std::move(expected_project_id));
    if (!project) co_return std::unexpected(std::move(project.error()));
    std::string locale = "en";
    auto account = co_await client->capture_account_bearer(std::move(locale));
    if (!account) co_return std::unexpected(account.error().to_string());
    auto still = co_await tracking::require_same_active_project(session, *project);
    if (!still) co_return std::unexpected(std::move(still.error()));
    // Linked (or enrolled) for the captured account, so that the id and the
    // bearer the callers send with it belong to the same account.
    auto server_id = co_await project::ensure_server_project_id_inner(*app, session->state(), *client, &*account);
    if (!server_id) co_return std::unexpected(server_id.error().to_string());
    auto again = co_await tracking::require_same_active_project(session, *project);
    if (!again) co_return std::unexpected(std::move(again.error()));
    const bool current = co_await client->account_bearer_is_current(*account);
    if (!current) co_return std::unexpected(std::string("Authenticated account changed during request"));
    co_return Context{*project, std::move(*server_id), std::move(*account)};
}

}  // namespace tavik::commands::creative_assets
