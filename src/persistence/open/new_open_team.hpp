#pragma once
// Team project creation, the server-facing half: the project is claimed for
// the team on the product server first, then the local workspace is created
// (or an earlier attempt's folder reopened), then the server receives its
// first state (the bootstrap) and team sync is configured. Every failure
// leaves either nothing local with a pending claim withdrawn, or a folder
// whose .tavik/meta.json link says how far the creation got.
//
// The local half (the folder, the workspace files, the window's project, the
// sync configuration) is reached through `TeamLocalSide`, so that this code
// only decides the order, the retries and the compensations.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "persistence/server/server_link.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"
#include "types/project_model/ids.hpp"
#include "types/settings.hpp"

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}

namespace tavik::commands::project {

// What the create answer says of the claimed project.
enum class OwnedClaimState { Pending, Ready };

// The answer's "project_id" must be the string `project_id`, its
// "sync_state" "pending" or "ready"; otherwise the fixed error text.
std::expected<OwnedClaimState, std::string> owned_claim_state(const nlohmann::json& response,
                                                              std::string_view project_id);

// The AI Studio canvas a team project starts with: one empty tab.
nlohmann::json owned_project_initial_canvas();

// Writes `canvas` pretty-printed to `.tavik/ai-studio/space-graph.json` next
// to the entry file `entry_path` (the project's `file_path`).
Result<void> persist_owned_initial_canvas(const std::optional<std::string>& entry_path, const nlohmann::json& canvas);

// Sends the bootstrap (project state and canvas) of an owned project, once
// more after an ambiguous failure (no answer, or an unreadable one). With
// `verify_on_conflict`, a 409 is settled by reading the server's bootstrap
// record back. Every wait on the server is followed by a check that
// `bearer` is still the signed-in account on the configured server.
runtime::Task<std::expected<void, std::string>> finalize_owned_project_with_retry_inner(
    const server::TavikServerClient& client, const server::AccountBearer& bearer, std::string team_id,
    std::string project_id, nlohmann::json project_state, nlohmann::json canvas, bool verify_on_conflict);

// One team creation's input, as the page sends it.
struct TeamProjectRequest {
    std::filesystem::path root;
    std::string name;
    std::string team_id;
    std::string project_id;  // any UUID form; used canonically from the parse on
    std::optional<types::ProjectSettings> settings;
};

// The local half of a team creation. Every member must be set.
struct TeamLocalSide {
    // The folder-name rule of new projects.
    std::function<Result<void>(std::string_view name)> validate_name;
    // Whether the calling window has a project open.
    std::function<runtime::Task<bool>()> project_open;
    // The project id `.tavik/meta.json` of `root` holds, if any (never fails).
    std::function<runtime::Task<std::optional<std::string>>(std::filesystem::path root)> read_project_id;
    // Creates the workspace in `request.root` under `canonical_id` with
    // `link` in its identity file, registers it and opens it in the window.
    std::function<runtime::Task<Result<void>>(const TeamProjectRequest& request, std::string canonical_id,
                                              ServerLink link)>
        create_local;
    // Opens an existing folder of this project in the window, owned by `team_id`.
    std::function<runtime::Task<Result<void>>(std::filesystem::path root, std::string team_id)> reopen_local;
    // The window's project entry path (`project_info.file_path`).
    std::function<runtime::Task<std::optional<std::string>>()> entry_path;
    // The portable settings document of the window's project.
    std::function<runtime::Task<std::expected<nlohmann::json, std::string>>(std::string project_id)> project_state;
    // Team sync for the new project with the captured account.
    std::function<runtime::Task<std::expected<void, std::string>>(std::string project_id, std::string team_id,
                                                                  const server::AccountBearer& bearer)>
        configure_sync;
    // Closes the window's project again, leaving an untitled one.
    std::function<runtime::Task<Result<void>>()> close_project;
    // A copy of the window's project.
    std::function<runtime::Task<types::ProjectState>()> current_project;
};

// The whole team creation for a given folder, under the creation gate.
// Answers the window's project, or the error as one line of text.
runtime::Task<std::expected<types::ProjectState, std::string>> init_team_directory_project(
    const server::TavikServerClient& client, const TeamLocalSide& local, TeamProjectRequest request);

// Whether the catalogue already holds a folder.
using TakenTest = std::function<bool(const std::filesystem::path&)>;

// How a team project's folder is found when the page names none.
struct TeamRootClaims {
    // A new folder for `name` under `parent`.
    std::function<Result<std::filesystem::path>(const std::filesystem::path& parent, std::string_view name,
                                                const TakenTest& taken)>
        claim_in_parent;
    // A new folder for `name` in the managed projects folder.
    std::function<Result<std::filesystem::path>(std::string_view name, const TakenTest& taken)> claim_managed;
    // Removes a folder this creation claimed, when it is still empty.
    std::function<void(const std::filesystem::path& folder)> remove_empty_claim;
};

struct ClaimedTeamRoot {
    std::filesystem::path folder;
    bool newly_claimed = false;
};

// The folder the catalogue holds for `project_id` (an earlier attempt, never
// checked for existence here), else a newly claimed one.
std::expected<ClaimedTeamRoot, std::string> claim_or_resume_team_project_root(
    state::local_project_repository::SqliteProjectRepository& repository, const TeamRootClaims& claims,
    std::string_view name, const types::project_model::ProjectId& project_id,
    const std::optional<std::filesystem::path>& parent_path);

struct ManagedTeamProjectRequest {
    std::string name;
    std::string team_id;
    std::string project_id;
    types::ProjectSettings settings;
    std::optional<std::filesystem::path> parent_path;
};

// Finds or claims the folder, then runs init_team_directory_project on it;
// a folder claimed here and left empty by a failure is removed again.
// `catalog` is the catalogue, or why it is unavailable.
runtime::Task<std::expected<types::ProjectState, std::string>> create_managed_team_project(
    const server::TavikServerClient& client, const TeamLocalSide& local,
    std::expected<state::local_project_repository::SqliteProjectRepository*, std::string> catalog,
    const TeamRootClaims& claims, ManagedTeamProjectRequest request);

}  // namespace tavik::commands::project
