// The offline answers of team workspaces: what the get, list, commit and
// create commands ask of the device's waiting edits. The sending pass and
// the product-server side of the sender are in
// project_workspaces_team_offline.cpp.

#include <chrono>
#include <utility>

#include "commands/project_workspaces_team_create.hpp"
#include "commands/project_workspaces_team_offline.hpp"
#include "platform/app_handle.hpp"
#include "server/project_sync.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project_workspaces_team_offline {

namespace {

constexpr std::string_view kOfflineAnswersLog = "tavik_app_lib::commands::project_workspaces_team_offline";

pending::AccountPair pair_of_scope(const TeamWorkspaceCacheScope& scope) {
    return pending::AccountPair{scope.account_id, scope.server_origin};
}

json::UtcDateTime offline_answers_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The calling window has the project open: its flush tries at once to send
// what now waits.
void start_offline_flush(platform::AppHandle& app, state::app::AppState* window) {
    if (window != nullptr) project::project_sync::spawn_project_sync_flush(app, *window);
}

}  // namespace

bool is_waiting(const types::project_model::ProjectId& project_id,
                const std::optional<TeamWorkspaceCacheScope>& scope, const std::string& workspace_id) {
    if (!scope) return false;
    const auto file = waiting_file(project_id);
    if (!file) return false;
    return pending::is_waiting_at(*file, pair_of_scope(*scope), workspace_id);
}

std::expected<std::optional<nlohmann::json>, std::string> keep(
    platform::AppHandle& app, state::app::AppState* window, const project::project_sync_queue::Repository& repository,
    const types::project_model::ProjectId& project_id, const std::optional<TeamWorkspaceCacheScope>& scope,
    const TeamWorkspaceSave& save) {
    if (!scope) return std::optional<nlohmann::json>{};
    const auto file = waiting_file(project_id);
    if (!file) return std::optional<nlohmann::json>{};
    auto cached = project_workspaces_team_authority::cached_team_workspace(
        repository, project_id, scope->account_id, scope->owner_team_id, scope->server_origin, save.workspace_id);
    if (!cached) return std::unexpected(std::move(cached.error()));
    auto kept = pending::keep_at(*file, pair_of_scope(*scope), save.workspace_id, *cached, save.expected_revision,
                                 save.document, save.title, offline_answers_now());
    if (!kept) return std::unexpected(std::move(kept.error()));
    start_offline_flush(app, window);
    return std::optional<nlohmann::json>{std::move(*kept)};
}

std::expected<std::optional<nlohmann::json>, std::string> make(platform::AppHandle& app,
                                                               state::app::AppState* window,
                                                               const types::project_model::ProjectId& project_id,
                                                               const std::optional<TeamWorkspaceCacheScope>& scope,
                                                               const nlohmann::json& creation_body) {
    if (!scope) return std::optional<nlohmann::json>{};
    const auto file = waiting_file(project_id);
    if (!file) return std::optional<nlohmann::json>{};
    const json::UtcDateTime now = offline_answers_now();
    auto made = project_workspaces_team_create::made_workspace(project_id.to_string(), scope->owner_team_id,
                                                               creation_body, now);
    if (!made) return std::unexpected(std::move(made.error()));
    auto kept = pending::create_at(*file, pair_of_scope(*scope), *made, creation_body, now);
    if (!kept) return std::unexpected(std::move(kept.error()));
    start_offline_flush(app, window);
    return std::optional<nlohmann::json>{std::move(*kept)};
}

nlohmann::json shown(const types::project_model::ProjectId& project_id, const pending::AccountPair& pair,
                     nlohmann::json answer) {
    const auto file = waiting_file(project_id);
    if (!file || !answer.is_object()) return answer;
    if (auto one = answer.find("workspace"); one != answer.end()) {
        *one = pending::overlay_at(*file, pair, *one);
    }
    if (auto many = answer.find("workspaces"); many != answer.end() && many->is_array()) {
        *many = pending::overlay_collection_at(*file, pair, *many);
    }
    return answer;
}

nlohmann::json shown_to(const types::project_model::ProjectId& project_id, const TeamWorkspaceCacheScope& scope,
                        nlohmann::json answer) {
    return shown(project_id, pair_of_scope(scope), std::move(answer));
}

std::optional<nlohmann::json> made_here(const types::project_model::ProjectId& project_id,
                                        const std::optional<TeamWorkspaceCacheScope>& scope,
                                        const std::string& workspace_id) {
    if (!scope) return std::nullopt;
    const auto file = waiting_file(project_id);
    if (!file) return std::nullopt;
    return pending::made_here_at(*file, pair_of_scope(*scope), workspace_id);
}

void committed(const types::project_model::ProjectId& project_id, const pending::AccountPair& pair,
               const std::string& workspace_id) {
    const auto file = waiting_file(project_id);
    if (!file) return;
    if (auto forgot = pending::forget_at(*file, workspace_id, pair); !forgot) {
        log::warn(kOfflineAnswersLog, "team studio: could not settle a sent edit", {{"error", forgot.error()}});
    }
}

}  // namespace tavik::commands::project_workspaces_team_offline
