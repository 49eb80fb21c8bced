#include "commands/project_workspaces_team_authority.hpp"

#include <utility>

#include "commands/project_workspaces_team_offline.hpp"
#include "persistence/sync/project_sync_authority.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/project_sync_status.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/project_sync_team_cache.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::project_workspaces_team_authority {

namespace {

namespace repo = state::local_project_repository;
namespace sync = commands::project::project_sync;

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

bool record_has_workspace_id(const nlohmann::json& record, std::string_view workspace_id) {
    if (!record.is_object()) return false;
    const auto found = record.find("workspace_id");
    return found != record.end() && found->is_string() && found->get_ref<const std::string&>() == workspace_id;
}

}  // namespace

runtime::Task<Checked<std::optional<SyncedAccount>>> synced_account(Repository repository, ProjectId project_id,
                                                                    const server::TavikServerClient& client) {
    auto state = repo::SqliteProjectSync(repository).project_sync_state(project_id);
    if (!state) co_return std::unexpected(state.error().to_string());
    const auto* synced = state->mode.synced();
    if (synced == nullptr) co_return std::optional<SyncedAccount>{};
    const auto identity = server::identity_cache::load();
    if (!identity) co_return std::optional<SyncedAccount>{};
    if (!state->server_origin) co_return std::optional<SyncedAccount>{};
    const server::ServerConfig config = co_await client.config_snapshot();
    const std::string configured = without_trailing_slashes(config.base_url);
    if (identity->user_id != synced->account_id || configured != *state->server_origin) {
        co_return std::optional<SyncedAccount>{};
    }
    co_return std::optional<SyncedAccount>{SyncedAccount{synced->account_id, *state->server_origin}};
}

runtime::Task<Checked<std::optional<TeamWorkspaceCacheScope>>> team_workspace_cache_scope(
    Repository repository, ProjectId project_id, std::string owner_team_id, const server::TavikServerClient& client) {
    auto account = co_await synced_account(std::move(repository), project_id, client);
    if (!account) co_return std::unexpected(std::move(account.error()));
    if (!*account) co_return std::optional<TeamWorkspaceCacheScope>{};
    co_return std::optional<TeamWorkspaceCacheScope>{
        TeamWorkspaceCacheScope{(*account)->account_id, std::move(owner_team_id), (*account)->server_origin}};
}

Checked<> require_account_matches_team_sync_scope(const std::optional<TeamWorkspaceCacheScope>& scope,
                                                  const server::AccountBearer& bearer) {
    if (!scope) return std::unexpected("Team Project has no credential-gated Project Sync authority");
    // The bearer's base URL is the one it was captured on; its origin is
    // that URL as requests use it.
    if (bearer.user_id != scope->account_id || without_trailing_slashes(bearer.base_url) != scope->server_origin) {
        return std::unexpected("Team Workspace account or server differs from Project Sync authority");
    }
    return {};
}

Checked<> require_current_team_workspace_flight(const ProjectId& project_id, std::uint64_t flight) {
    if (!sync::team_authority_flight_is_current(project_id, flight)) {
        return std::unexpected(std::string(kSupersededMessage));
    }
    return {};
}

runtime::Task<Checked<>> require_team_workspace_response_context(const server::TavikServerClient& client,
                                                                 server::AccountBearer bearer,
                                                                 std::shared_ptr<state::ProjectSession> session,
                                                                 ProjectId project_id) {
    const bool current = co_await client.account_bearer_is_current(bearer);
    if (!current) co_return std::unexpected("Team Workspace account or server changed during the request");
    co_return co_await project_workspaces_repository::require_same_active_project(std::move(session), project_id);
}

runtime::Task<Checked<>> fail_team_workspace_authority(std::string message, platform::AppHandle& app,
                                                       state::app::AppState& state, ProjectId project_id,
                                                       std::uint64_t flight) {
    // What the report sent is of no use here: the request fails either way.
    auto reported = co_await sync::emit_project_sync_failure_for_project(app, state, project_id, flight, message);
    static_cast<void>(reported);
    co_return std::unexpected(std::move(message));
}

Checked<> cache_team_workspace(const Repository& repository, const ProjectId& project_id,
                               std::string_view account_id, std::string_view owner_team_id,
                               std::string_view server_origin, const nlohmann::json& record) {
    const auto id = record.is_object() ? record.find("workspace_id") : record.end();
    if (!record.is_object() || id == record.end() || !id->is_string()) {
        return std::unexpected("Team Workspace response has no workspace ID");
    }
    const std::string& workspace_id = id->get_ref<const std::string&>();
    // The read, the change and the write in one transaction: a caller that
    // holds no team authority lock (the sender of waiting edits) must not
    // lose another writer's record or put back a collection it overtook.
    bool not_a_collection = false;
    auto written = repository->write([&](const auto&) -> repo::RepositoryResult<> {
        auto cached =
            repo::cached_team_workspace_collection(*repository, project_id, account_id, owner_team_id, server_origin);
        if (!cached) return std::unexpected(std::move(cached.error()));
        nlohmann::json collection = *cached ? std::move(**cached) : nlohmann::json::array();
        if (!collection.is_array()) {
            not_a_collection = true;
            return {};
        }
        bool replaced = false;
        for (auto& element : collection) {
            if (record_has_workspace_id(element, workspace_id)) {
                element = record;
                replaced = true;
                break;
            }
        }
        if (!replaced) collection.push_back(record);
        return repo::cache_team_workspace_collection(*repository, project_id, account_id, owner_team_id,
                                                     server_origin, collection);
    });
    if (!written) return std::unexpected(written.error().to_string());
    if (not_a_collection) return std::unexpected("Team Workspace cache is not a collection");
    return {};
}

Checked<std::optional<nlohmann::json>> cached_team_workspace(const Repository& repository,
                                                             const ProjectId& project_id,
                                                             std::string_view account_id,
                                                             std::string_view owner_team_id,
                                                             std::string_view server_origin,
                                                             std::string_view workspace_id) {
    auto cached =
        repo::cached_team_workspace_collection(*repository, project_id, account_id, owner_team_id, server_origin);
    if (!cached) return std::unexpected(cached.error().to_string());
    if (!*cached || !(*cached)->is_array()) return std::optional<nlohmann::json>{};
    for (const auto& element : **cached) {
        if (record_has_workspace_id(element, workspace_id)) return std::optional<nlohmann::json>{element};
    }
    return std::optional<nlohmann::json>{};
}

// ---- Answers from the cache after a network failure ----------------------

namespace {

// The steps both fallbacks share before they read the cache: the failure
// reported, its new epoch taken as the fallback's flight, the same window
// project and the same scope as when the request began. Answers the flight
// and the scope, or the text the request ends with.
runtime::Task<Checked<std::pair<std::uint64_t, TeamWorkspaceCacheScope>>> begin_cache_fallback(
    const FallbackRequest& request) {
    const std::string failure_text = request.failure.to_string();
    // Only an unreachable server is answered from the cache: a refusal is
    // the server's word (access revoked, workspace gone) and ends the
    // request like any other failure, never shown as offline.
    if (!request.failure.is(server::ServerError::Kind::Network)) {
        auto failed = co_await fail_team_workspace_authority(failure_text, *request.app, request.session->state(),
                                                             request.project_id, request.flight);
        co_return std::unexpected(std::move(failed.error()));
    }
    std::string offline = "offline";
    auto status = co_await sync::emit_project_sync_failure_for_project(*request.app, request.session->state(),
                                                                       request.project_id, request.flight,
                                                                       std::move(offline));
    if (!status || !status->authority_epoch) co_return std::unexpected(failure_text);
    const std::uint64_t flight = *status->authority_epoch;
    auto same = co_await project_workspaces_repository::require_same_active_project(request.session,
                                                                                    request.project_id);
    if (!same) co_return std::unexpected(std::move(same.error()));
    auto now =
        co_await team_workspace_cache_scope(request.repository, request.project_id, request.owner_team_id, *request.client);
    if (!now) co_return std::unexpected(std::move(now.error()));
    if (!request.scope || !*now || **now != *request.scope) co_return std::unexpected(failure_text);
    co_return std::pair{flight, **now};
}

}  // namespace

runtime::Task<Checked<nlohmann::json>> cached_team_workspace_after_failure(FallbackRequest request,
                                                                           std::string workspace_id) {
    auto begun = co_await begin_cache_fallback(request);
    if (!begun) co_return std::unexpected(std::move(begun.error()));
    const auto& [flight, scope] = *begun;
    auto cached = cached_team_workspace(request.repository, request.project_id, scope.account_id,
                                        scope.owner_team_id, scope.server_origin, workspace_id);
    if (!cached) co_return std::unexpected(std::move(cached.error()));
    if (!*cached) co_return std::unexpected(request.failure.to_string());
    const std::string project_text = request.project_id.to_string();
    if (auto valid = project_workspaces_projection::validate_remote_workspace(**cached, project_text,
                                                                             scope.owner_team_id, workspace_id);
        !valid) {
        co_return std::unexpected(std::move(valid.error()));
    }
    if (auto current = require_current_team_workspace_flight(request.project_id, flight); !current) {
        co_return std::unexpected(std::move(current.error()));
    }
    nlohmann::json answer = {{"source", "cache"}, {"workspace", std::move(**cached)}};
    co_return project_workspaces_team_offline::shown_to(request.project_id, scope, std::move(answer));
}

runtime::Task<Checked<nlohmann::json>> cached_team_workspace_collection_after_failure(FallbackRequest request) {
    auto begun = co_await begin_cache_fallback(request);
    if (!begun) co_return std::unexpected(std::move(begun.error()));
    const auto& [flight, scope] = *begun;
    auto cached = repo::cached_team_workspace_collection(*request.repository, request.project_id, scope.account_id,
                                                         scope.owner_team_id, scope.server_origin);
    if (!cached) co_return std::unexpected(cached.error().to_string());
    if (!*cached) co_return std::unexpected(request.failure.to_string());
    const std::string project_text = request.project_id.to_string();
    if (auto valid =
            project_workspaces_projection::validate_remote_collection(**cached, project_text, scope.owner_team_id);
        !valid) {
        co_return std::unexpected(std::move(valid.error()));
    }
    if (auto current = require_current_team_workspace_flight(request.project_id, flight); !current) {
        co_return std::unexpected(std::move(current.error()));
    }
    nlohmann::json answer = {{"source", "cache"}, {"workspaces", std::move(**cached)}};
    co_return project_workspaces_team_offline::shown_to(request.project_id, scope, std::move(answer));
}

}  // namespace tavik::commands::project_workspaces_team_authority
