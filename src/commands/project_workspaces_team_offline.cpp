#include "commands/project_workspaces_team_offline.hpp"

#include <mutex>
#include <utility>

#include "persistence/workspace/project_workspaces_projection.hpp"
#include "platform/app_handle.hpp"
#include "server/collab_session.hpp"
#include "server/project_sync_overlay.hpp"
#include "server/project_workspaces.hpp"
#include "server/token_store.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project_workspaces_team_offline {

namespace {

constexpr std::string_view kTeamOfflineLogTarget = "tavik_app_lib::commands::project_workspaces_team_offline";

using types::project_model::ProjectId;

struct TeamOfflineScript {
    std::mutex lock;
    std::function<std::optional<std::string>()> answer;
    std::size_t calls = 0;
};

TeamOfflineScript& team_offline_script() {
    static TeamOfflineScript script;
    return script;
}

// The sync status counts the waiting saves; it sits below this module and
// reads them through the counter installed here.
[[maybe_unused]] const bool kTeamWaitingSavesInstalled = [] {
    project::project_sync::set_waiting_saves_counter(
        [](const ProjectId& project_id, const std::string& account_id, const std::string& server_origin) {
            return waiting_saves(project_id, account_id, server_origin);
        });
    return true;
}();

}  // namespace

std::optional<std::filesystem::path> waiting_file(const ProjectId& project_id) {
    return server::token_store::sibling_path("project-sync-team-workspaces-" + project_id.to_string() + ".json");
}

std::uint32_t waiting_saves(const ProjectId& project_id, const std::optional<std::string>& account_id,
                            const std::optional<std::string>& server_origin) {
    if (!account_id || !server_origin) return 0;
    const auto path = waiting_file(project_id);
    if (!path) return 0;
    return pending::count_at(*path, pending::AccountPair{*account_id, *server_origin});
}

pending::TeamWorkspaceRefusal refusal(const server::ServerError& error) {
    using Kind = server::ServerError::Kind;
    if (error.is(Kind::Network)) return pending::TeamWorkspaceRefusal::offline();
    if (error.is(Kind::Forbidden) || error.is_status(403)) return pending::TeamWorkspaceRefusal::refused("view-only");
    if (error.is_status(409) && error.message.find("workspace_revision_conflict") != std::string::npos) {
        return pending::TeamWorkspaceRefusal::conflict();
    }
    return pending::TeamWorkspaceRefusal::refused(error.to_string());
}

Server::Server(const server::TavikServerClient& client, server::AccountBearer account, std::string project_id,
               std::string owner_team_id)
    : client_(client),
      account_(std::move(account)),
      project_id_(std::move(project_id)),
      owner_team_id_(std::move(owner_team_id)) {}

runtime::Task<pending::Outcome> Server::head(std::string workspace_id) {
    std::string project = project_id_;
    std::string workspace = workspace_id;
    auto answer = co_await server::project_workspaces::get_project_workspace_with_account(
        client_, account_, std::move(project), std::move(workspace));
    if (!answer) co_return std::unexpected(refusal(answer.error()));
    // The head can become the committed workspace, the base of later saves
    // and a cache entry: it must be this workspace of this project and team.
    auto valid = project_workspaces_projection::validate_remote_workspace(*answer, project_id_, owner_team_id_,
                                                                          workspace_id);
    if (!valid) co_return std::unexpected(pending::TeamWorkspaceRefusal::refused(std::move(valid.error())));
    const auto revision = answer->find("revision");
    if (revision == answer->end() || !(revision->is_number_unsigned() ||
                                       (revision->is_number_integer() && revision->get<std::int64_t>() >= 0))) {
        co_return std::unexpected(
            pending::TeamWorkspaceRefusal::refused("server Workspace revision must be a non-negative integer"));
    }
    co_return std::move(*answer);
}

runtime::Task<pending::Outcome> Server::commit(std::string workspace_id, nlohmann::json body) {
    nlohmann::json probe = nlohmann::json::object();
    if (body.is_object() && body.contains("expected_revision")) probe["revision"] = body["expected_revision"];
    const std::uint64_t expected = pending::revision_of(probe);
    std::string project = project_id_;
    std::string workspace = workspace_id;
    auto answer = co_await server::project_workspaces::commit_project_workspace_with_account(
        client_, account_, std::move(project), std::move(workspace), std::move(body));
    if (!answer) co_return std::unexpected(refusal(answer.error()));
    auto valid = project_workspaces_projection::validate_team_commit_response(*answer, project_id_, owner_team_id_,
                                                                              workspace_id, expected);
    if (!valid) co_return std::unexpected(pending::TeamWorkspaceRefusal::refused(std::move(valid.error())));
    co_return std::move(*answer);
}

runtime::Task<pending::Outcome> Server::create(nlohmann::json body) {
    std::string project = project_id_;
    auto answer = co_await server::project_workspaces::create_project_workspace_with_account(
        client_, account_, std::move(project), std::move(body));
    if (!answer) co_return std::unexpected(refusal(answer.error()));
    // An answer without an id is refused by the sender, which names it.
    auto id = pending::workspace_id_of(*answer);
    if (!id) co_return std::move(*answer);
    auto valid = project_workspaces_projection::validate_remote_workspace(*answer, project_id_, owner_team_id_, *id);
    if (!valid) co_return std::unexpected(pending::TeamWorkspaceRefusal::refused(std::move(valid.error())));
    co_return std::move(*answer);
}

runtime::Task<std::optional<std::string>> send_waiting_edits(platform::AppHandle& app,
                                                             const project::project_sync_queue::Repository& repository,
                                                             const server::TavikServerClient& client,
                                                             const server::AccountBearer& bearer, std::string team_id,
                                                             ProjectId project_id) {
    std::function<std::optional<std::string>()> answer;
    {
        std::lock_guard held(team_offline_script().lock);
        ++team_offline_script().calls;
        answer = team_offline_script().answer;
    }
    if (answer) co_return answer();

    const auto path = waiting_file(project_id);
    if (!path) co_return std::nullopt;
    const std::string project_text = project_id.to_string();
    Server live(client, bearer, project_text, team_id);
    pending::AccountPair pair{bearer.user_id, bearer.base_url};
    std::filesystem::path file = *path;
    pending::Replayed replayed = co_await pending::replay_at(live, std::move(file), std::move(pair));

    for (const nlohmann::json& workspace : replayed.committed) {
        const auto id = workspace.find("workspace_id");
        const auto revision = workspace.find("revision");
        if (id == workspace.end() || !id->is_string() || revision == workspace.end() ||
            !(revision->is_number_unsigned() || (revision->is_number_integer() && revision->get<std::int64_t>() >= 0))) {
            continue;
        }
        const std::string workspace_id = id->get<std::string>();
        if (auto cached = project_workspaces_team_authority::cache_team_workspace(
                repository, project_id, bearer.user_id, team_id, bearer.base_url, workspace);
            !cached) {
            log::warn(kTeamOfflineLogTarget, "team studio: could not cache a sent edit", {{"error", cached.error()}});
        }
        server::collab::broadcast_workspace_committed(project_text, workspace_id, revision->get<std::uint64_t>());
        app.emit_all("collab://ops", server::collab::workspace_committed_notice(workspace_id, *revision));
    }
    co_return replayed.reason;
}

namespace testing {
void script_waiting_edits(std::function<std::optional<std::string>()> answer) {
    std::lock_guard held(team_offline_script().lock);
    team_offline_script().answer = std::move(answer);
    team_offline_script().calls = 0;
}
std::size_t waiting_edit_calls() {
    std::lock_guard held(team_offline_script().lock);
    return team_offline_script().calls;
}
}  // namespace testing

}  // namespace tavik::commands::project_workspaces_team_offline
