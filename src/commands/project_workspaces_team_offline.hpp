#pragma once
// Team AI Studio workspace edits made while the server could not be reached
// wait on this device (project_workspaces_team_pending) until a flush of the
// team project sends them. This module finds a project's waiting file beside
// the sign-in credentials, speaks to the product server for the sender with
// the flush's captured account, and runs the flush's sending pass: it
// answers at most one failure code ("offline", "view-only",
// "conflict-retry" or a message), never an error.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/project_workspaces_team_authority.hpp"
#include "commands/project_workspaces_team_pending.hpp"
#include "persistence/sync/project_sync_queue.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/server_error.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project_workspaces_team_offline {

namespace pending = project_workspaces_team_pending;

// "project-sync-team-workspaces-{id}.json" in the credential folder; none
// while that folder is not known.
std::optional<std::filesystem::path> waiting_file(const types::project_model::ProjectId& project_id);

// The page saves that wait for the account pair; 0 without an account, a
// server or a file.
std::uint32_t waiting_saves(const types::project_model::ProjectId& project_id,
                            const std::optional<std::string>& account_id,
                            const std::optional<std::string>& server_origin);

// How the server's failure reaches the sender.
pending::TeamWorkspaceRefusal refusal(const server::ServerError& error);

// The product server as the sender sees it, for one project and owner team,
// with the account captured for the flush (one attempt, no refresh).
class Server final : public pending::TeamWorkspaceServer {
public:
    Server(const server::TavikServerClient& client, server::AccountBearer account, std::string project_id,
           std::string owner_team_id);

    runtime::Task<pending::Outcome> head(std::string workspace_id) override;
    runtime::Task<pending::Outcome> commit(std::string workspace_id, nlohmann::json body) override;
    runtime::Task<pending::Outcome> create(nlohmann::json body) override;

private:
    const server::TavikServerClient& client_;
    server::AccountBearer account_;
    std::string project_id_;
    std::string owner_team_id_;
};

// Sends what waits for the bearer's account and server, caches each
// committed workspace, announces it on the live session and to the page.
runtime::Task<std::optional<std::string>> send_waiting_edits(platform::AppHandle& app,
                                                             const project::project_sync_queue::Repository& repository,
                                                             const server::TavikServerClient& client,
                                                             const server::AccountBearer& bearer, std::string team_id,
                                                             types::project_model::ProjectId project_id);

// ---- Offline answers (project_workspaces_team_offline_answers.cpp) -------
// Without a cache scope or a waiting file nothing can wait: `keep`, `make`
// and `made_here` answer none and `is_waiting` false, so callers go on as if
// the device could keep nothing.

using project_workspaces_team_authority::TeamWorkspaceCacheScope;

// What the commit command hands `keep` for a save that cannot reach the
// server (or must wait behind an edit already waiting).
struct TeamWorkspaceSave {
    std::optional<std::string> title;
    nlohmann::json document;
    std::string workspace_id;
    std::uint64_t expected_revision = 0;
};

bool is_waiting(const types::project_model::ProjectId& project_id,
                const std::optional<TeamWorkspaceCacheScope>& scope, const std::string& workspace_id);
// Keeps the save on the cached copy (or the edit already waiting) and starts
// a background flush in `window` (the calling window, which has the project
// open; none starts no flush); the shown form of the kept edit.
std::expected<std::optional<nlohmann::json>, std::string> keep(
    platform::AppHandle& app, state::app::AppState* window, const project::project_sync_queue::Repository& repository,
    const types::project_model::ProjectId& project_id, const std::optional<TeamWorkspaceCacheScope>& scope,
    const TeamWorkspaceSave& save);
// Keeps a creation the server could not take, as the made workspace record
// with its creation body, and starts a background flush as `keep` does.
std::expected<std::optional<nlohmann::json>, std::string> make(platform::AppHandle& app,
                                                               state::app::AppState* window,
                                                               const types::project_model::ProjectId& project_id,
                                                               const std::optional<TeamWorkspaceCacheScope>& scope,
                                                               const nlohmann::json& creation_body);
// The answer with the account pair's waiting edits laid over its
// `workspace` and `workspaces` members; other members stay.
nlohmann::json shown(const types::project_model::ProjectId& project_id, const pending::AccountPair& pair,
                     nlohmann::json answer);
nlohmann::json shown_to(const types::project_model::ProjectId& project_id, const TeamWorkspaceCacheScope& scope,
                        nlohmann::json answer);
std::optional<nlohmann::json> made_here(const types::project_model::ProjectId& project_id,
                                        const std::optional<TeamWorkspaceCacheScope>& scope,
                                        const std::string& workspace_id);
// After the server took a save: forgets what the account pair kept for the
// workspace. Never fails (a failure is logged).
void committed(const types::project_model::ProjectId& project_id, const pending::AccountPair& pair,
               const std::string& workspace_id);

namespace testing {
// Every later call answers what `answer` gives instead of sending (an empty
// function restores the ordinary pass); each call is counted.
void script_waiting_edits(std::function<std::optional<std::string>()> answer);
std::size_t waiting_edit_calls();
}  // namespace testing

}  // namespace tavik::commands::project_workspaces_team_offline
