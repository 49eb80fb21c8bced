#pragma once
// What every request on a team project's AI Studio workspaces checks so
// that it acts for the right account, server and team, and that no newer
// team authority overtook it while it waited; the offline cache of the last
// validated server copies; and the answers from that cache when the server
// cannot be reached.
//
// A request's order: resolve the project and its owner team, take the cache
// scope (`team_workspace_cache_scope`), begin a team authority flight,
// capture the account bearer, match it to the scope, call the server, then
// `require_team_workspace_response_context` and
// `require_current_team_workspace_flight` before validating and installing
// the answer under the flight. Other failures go through
// `fail_team_workspace_authority`. The cache serves read-only rendering
// only: never a document source, never a sync outbox entry.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}

namespace tavik::commands::project_workspaces_team_authority {

template <class T = void>
using Checked = std::expected<T, std::string>;

using Repository = std::shared_ptr<state::local_project_repository::SqliteProjectRepository>;
using types::project_model::ProjectId;

inline constexpr std::string_view kSupersededMessage = "Team Workspace request was superseded by newer authority state";
inline constexpr std::string_view kSupersededBeforeCacheMessage =
    "Team Workspace request was superseded before cache installation";

// The account and server a project's Project Sync is bound to, while they
// are the signed-in identity and the configured server.
struct SyncedAccount {
    std::string account_id;
    std::string server_origin;
    friend bool operator==(const SyncedAccount&, const SyncedAccount&) = default;
};

// The authority under which a team project's workspaces may be cached and
// waiting edits kept on this device.
struct TeamWorkspaceCacheScope {
    std::string account_id;
    std::string owner_team_id;
    std::string server_origin;
    friend bool operator==(const TeamWorkspaceCacheScope&, const TeamWorkspaceCacheScope&) = default;
};

// All texts compared byte for byte; the configured base URL loses every
// trailing "/" first, a stored origin does not.
runtime::Task<Checked<std::optional<SyncedAccount>>> synced_account(Repository repository, ProjectId project_id,
                                                                    const server::TavikServerClient& client);
runtime::Task<Checked<std::optional<TeamWorkspaceCacheScope>>> team_workspace_cache_scope(
    Repository repository, ProjectId project_id, std::string owner_team_id, const server::TavikServerClient& client);

Checked<> require_account_matches_team_sync_scope(const std::optional<TeamWorkspaceCacheScope>& scope,
                                                  const server::AccountBearer& bearer);
Checked<> require_current_team_workspace_flight(const ProjectId& project_id, std::uint64_t flight);
// The bearer is still the client's and the window still has the project.
runtime::Task<Checked<>> require_team_workspace_response_context(const server::TavikServerClient& client,
                                                                 server::AccountBearer bearer,
                                                                 std::shared_ptr<state::ProjectSession> session,
                                                                 ProjectId project_id);

// Reports the failure to Project Sync (invalidating the flight while it is
// current) and gives `message` back as the error.
runtime::Task<Checked<>> fail_team_workspace_authority(std::string message, platform::AppHandle& app,
                                                       state::app::AppState& state, ProjectId project_id,
                                                       std::uint64_t flight);

// Adds or replaces (in place, first match) one workspace record of the
// cached collection, read and written back in one transaction, so callers
// need not hold the team authority lock for the write to be whole.
Checked<> cache_team_workspace(const Repository& repository, const ProjectId& project_id,
                               std::string_view account_id, std::string_view owner_team_id,
                               std::string_view server_origin, const nlohmann::json& record);
// A copy of the first cached record with this `workspace_id`, or none.
Checked<std::optional<nlohmann::json>> cached_team_workspace(const Repository& repository,
                                                             const ProjectId& project_id,
                                                             std::string_view account_id,
                                                             std::string_view owner_team_id,
                                                             std::string_view server_origin,
                                                             std::string_view workspace_id);

// ---- Answers from the cache after a network failure ----------------------

// What a get or list request hands its fallback.
struct FallbackRequest {
    std::optional<TeamWorkspaceCacheScope> scope;  // as captured when the request began
    server::ServerError failure;
    std::uint64_t flight = 0;
    platform::AppHandle* app = nullptr;
    std::shared_ptr<state::ProjectSession> session;
    Repository repository;
    std::string owner_team_id;
    ProjectId project_id;
    const server::TavikServerClient* client = nullptr;
};

// {"source":"cache","workspace":…} with the device's waiting edits laid
// over it, or the failure's own text when the cache cannot answer. Only a
// network failure is answered from the cache; any other is reported like a
// failed request (`fail_team_workspace_authority`) and its text given.
runtime::Task<Checked<nlohmann::json>> cached_team_workspace_after_failure(FallbackRequest request,
                                                                           std::string workspace_id);
// {"source":"cache","workspaces":[…]}, likewise.
runtime::Task<Checked<nlohmann::json>> cached_team_workspace_collection_after_failure(FallbackRequest request);

}  // namespace tavik::commands::project_workspaces_team_authority
