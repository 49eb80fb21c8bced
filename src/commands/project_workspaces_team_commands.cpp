// The page's reads and commits of a team project's AI studio workspaces:
// under the project's team authority, answered from the server (and then
// cached), from the device when the server cannot be reached, and with the
// device's waiting edits laid over what is shown.

#include <optional>
#include <utility>

#include "commands/project_workspaces.hpp"
#include "commands/project_workspaces_team_authority.hpp"
#include "commands/project_workspaces_team_offline.hpp"
#include "persistence/sync/project_sync_authority.hpp"
#include "persistence/sync/project_sync_team_lifecycle.hpp"
#include "persistence/sync/team_authority_order.hpp"
#include "persistence/workspace/project_workspaces_document.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "server/client.hpp"
#include "server/project_sync_status.hpp"
#include "server/project_workspaces.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/project_sync_team_cache.hpp"
#include "state/project_sessions.hpp"
#include "utils/text.hpp"

namespace tavik::commands::project_workspaces {

namespace {

namespace authority = project_workspaces_team_authority;
namespace offline = project_workspaces_team_offline;
namespace guards = project_workspaces_repository;
namespace repo = state::local_project_repository;
namespace sync = commands::project::project_sync;
namespace order = commands::project::team_authority_order;
using nlohmann::json;
using Scope = std::optional<authority::TeamWorkspaceCacheScope>;

struct TeamFrame {
    guards::ProjectId project_id;
    guards::Repository repository;
    std::string owner_team_id;
    // The project as server records write it, whatever case the page used.
    std::string project_text;
};

runtime::Task<Checked<TeamFrame>> begin_team_frame(platform::AppHandle* app,
                                                   const std::shared_ptr<state::ProjectSession>& session,
                                                   std::string expected_project_id) {
    auto project_id = co_await guards::require_active_project(session, std::move(expected_project_id));
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    auto repository = guards::project_repository(*app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    auto owner = guards::require_team_owned_project(*repository, *project_id);
    if (!owner) co_return std::unexpected(std::move(owner.error()));
    const std::string text = project_id->to_string();
    co_return TeamFrame{*project_id, std::move(*repository), std::move(*owner), text};
}

std::string team_server_origin(const server::AccountBearer& bearer) {
    return bearer.base_url.substr(0, bearer.base_url.find_last_not_of('/') + 1);
}

// Reports the failure as the project's sync status and answers it.
runtime::Task<Checked<json>> team_authority_failure(std::string message, platform::AppHandle* app,
                                                    const std::shared_ptr<state::ProjectSession>& session,
                                                    const TeamFrame& frame, std::uint64_t flight) {
    auto failed = co_await authority::fail_team_workspace_authority(std::move(message), *app, session->state(),
                                                                   frame.project_id, flight);
    co_return std::unexpected(std::move(failed.error()));
}

authority::FallbackRequest fallback_for(const Scope& scope, server::ServerError failure, std::uint64_t flight,
                                        platform::AppHandle* app, const std::shared_ptr<state::ProjectSession>& session,
                                        const TeamFrame& frame, const server::TavikServerClient& client) {
    return authority::FallbackRequest{scope,         std::move(failure),  flight,           app, session,
                                      frame.repository, frame.owner_team_id, frame.project_id, &client};
}

bool is_team_requires_sync(const repo::RepositoryError& error) {
    return std::holds_alternative<repo::repository_error::TeamRequiresSync>(error.kind());
}

// A team project that has no Project Sync yet is bound first, so that the
// list can be cached under its authority.
runtime::Task<Checked<>> bootstrap_team_sync(platform::AppHandle* app,
                                             const std::shared_ptr<state::ProjectSession>& session,
                                             const server::TavikServerClient& client, TeamFrame& frame) {
    auto first = repo::SqliteProjectSync(frame.repository).project_sync_state(frame.project_id);
    if (first || !is_team_requires_sync(first.error())) co_return Checked<>{};
    auto team = co_await commands::project::configure_active_team_if_required(*app, session->state(), client,
                                                                              frame.project_id);
    if (!team) co_return std::unexpected(team.error().to_string());
    if (team->failure_code) {
        const std::string message = *team->failure_code;
        auto shown = co_await sync::team_failure_status_or_current(*app, session->state(), frame.project_id,
                                                                   team->epoch, message);
        static_cast<void>(shown);
        co_return std::unexpected(message);
    }
    auto reopened = guards::project_repository(*app);
    if (!reopened) co_return std::unexpected(std::move(reopened.error()));
    frame.repository = std::move(*reopened);
    auto second = repo::SqliteProjectSync(frame.repository).project_sync_state(frame.project_id);
    if (second) co_return Checked<>{};
    if (!is_team_requires_sync(second.error())) co_return std::unexpected(second.error().to_string());
    // A binding still running holds the project's gate: let it finish.
    {
        auto gate = co_await order::lock(frame.project_id);
        if (gate) gate->release();
    }
    auto third = repo::SqliteProjectSync(frame.repository).project_sync_state(frame.project_id);
    if (third) co_return Checked<>{};
    if (!is_team_requires_sync(third.error())) co_return std::unexpected(third.error().to_string());
    co_return std::unexpected(std::string("Team Project Sync activation did not complete"));
}

}  // namespace

runtime::Task<Checked<json>> project_workspace_get_team(platform::AppHandle* app,
                                                        std::shared_ptr<state::ProjectSession> session,
                                                        std::shared_ptr<server::TavikServerClient> client,
                                                        std::string expected_project_id, std::string workspace_id) {
    if (auto valid = project_workspaces_document::validate_path_id(workspace_id, "Workspace ID"); !valid) {
        co_return std::unexpected(std::move(valid.error()));
    }
    auto frame = co_await begin_team_frame(app, session, expected_project_id);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto scoped = co_await authority::team_workspace_cache_scope(frame->repository, frame->project_id,
                                                                 frame->owner_team_id, *client);
    if (!scoped) co_return std::unexpected(std::move(scoped.error()));
    const Scope scope = std::move(*scoped);
    // Made on this device and not yet sent: the server does not know it.
    if (auto made = offline::made_here(frame->project_id, scope, workspace_id)) {
        co_return json{{"source", "cache"}, {"workspace", std::move(*made)}};
    }

    auto gate = co_await order::lock(frame->project_id);
    if (!gate) co_return std::unexpected(std::move(gate.error()));
    const std::uint64_t flight = sync::begin_team_authority_flight(frame->project_id);
    std::string locale = "en";
    auto captured = co_await client->capture_account_bearer(std::move(locale));
    if (!captured) {
        auto fallback = fallback_for(scope, std::move(captured.error()), flight, app, session, *frame, *client);
        auto answered = co_await authority::cached_team_workspace_after_failure(std::move(fallback), workspace_id);
        co_return answered;
    }
    const server::AccountBearer bearer = std::move(*captured);
    const bool verified = scope.has_value();
    if (verified) {
        if (auto matches = authority::require_account_matches_team_sync_scope(scope, bearer); !matches) {
            auto answered = co_await team_authority_failure(std::move(matches.error()), app, session, *frame, flight);
            co_return answered;
        }
    }
    auto answer = co_await server::project_workspaces::get_project_workspace_with_account(*client, bearer,
                                                                                         frame->project_text,
                                                                                         workspace_id);
    if (!answer) {
        auto fallback = fallback_for(scope, std::move(answer.error()), flight, app, session, *frame, *client);
        auto answered = co_await authority::cached_team_workspace_after_failure(std::move(fallback), workspace_id);
        co_return answered;
    }
    auto context =
        co_await authority::require_team_workspace_response_context(*client, bearer, session, frame->project_id);
    if (!context) {
        auto answered = co_await team_authority_failure(std::move(context.error()), app, session, *frame, flight);
        co_return answered;
    }
    if (auto current = authority::require_current_team_workspace_flight(frame->project_id, flight); !current) {
        co_return std::unexpected(std::move(current.error()));
    }
    if (auto valid = project_workspaces_projection::validate_remote_workspace(*answer, frame->project_text,
                                                                             frame->owner_team_id, workspace_id);
        !valid) {
        auto answered = co_await team_authority_failure(std::move(valid.error()), app, session, *frame, flight);
        co_return answered;
    }
    if (!verified) co_return json{{"source", "server-readonly"}, {"workspace", std::move(*answer)}};

    const std::string origin = team_server_origin(bearer);
    const json& record = *answer;
    auto installed = sync::with_current_team_authority_flight(frame->project_id, flight, [&] {
        return authority::cache_team_workspace(frame->repository, frame->project_id, bearer.user_id,
                                               frame->owner_team_id, origin, record);
    });
    if (!installed) co_return std::unexpected(std::string(authority::kSupersededBeforeCacheMessage));
    if (!*installed) {
        auto answered = co_await team_authority_failure(std::move(installed->error()), app, session, *frame, flight);
        co_return answered;
    }
    sync::restore_team_authority_if_current(frame->project_id, bearer.user_id, origin, flight);
    co_return offline::shown_to(frame->project_id, *scope, json{{"source", "server"}, {"workspace", record}});
}

runtime::Task<Checked<json>> project_workspaces_list_team(platform::AppHandle* app,
                                                          std::shared_ptr<state::ProjectSession> session,
                                                          std::shared_ptr<server::TavikServerClient> client,
                                                          std::string expected_project_id) {
    auto frame = co_await begin_team_frame(app, session, expected_project_id);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    if (auto bound = co_await bootstrap_team_sync(app, session, *client, *frame); !bound) {
        co_return std::unexpected(std::move(bound.error()));
    }
    auto scoped = co_await authority::team_workspace_cache_scope(frame->repository, frame->project_id,
                                                                 frame->owner_team_id, *client);
    if (!scoped) co_return std::unexpected(std::move(scoped.error()));
    const Scope scope = std::move(*scoped);

    auto gate = co_await order::lock(frame->project_id);
    if (!gate) co_return std::unexpected(std::move(gate.error()));
    const std::uint64_t flight = sync::begin_team_authority_flight(frame->project_id);
    std::string locale = "en";
    auto captured = co_await client->capture_account_bearer(std::move(locale));
    if (!captured) {
        auto fallback = fallback_for(scope, std::move(captured.error()), flight, app, session, *frame, *client);
        auto answered = co_await authority::cached_team_workspace_collection_after_failure(std::move(fallback));
        co_return answered;
    }
    const server::AccountBearer bearer = std::move(*captured);
    const bool verified = scope.has_value();
    if (verified) {
        if (auto matches = authority::require_account_matches_team_sync_scope(scope, bearer); !matches) {
            auto answered = co_await team_authority_failure(std::move(matches.error()), app, session, *frame, flight);
            co_return answered;
        }
    }
    auto answer = co_await server::project_workspaces::list_project_workspaces_with_account(*client, bearer,
                                                                                           frame->project_text);
    if (!answer) {
        auto fallback = fallback_for(scope, std::move(answer.error()), flight, app, session, *frame, *client);
        auto answered = co_await authority::cached_team_workspace_collection_after_failure(std::move(fallback));
        co_return answered;
    }
    auto context =
        co_await authority::require_team_workspace_response_context(*client, bearer, session, frame->project_id);
    if (!context) {
        auto answered = co_await team_authority_failure(std::move(context.error()), app, session, *frame, flight);
        co_return answered;
    }
    if (auto current = authority::require_current_team_workspace_flight(frame->project_id, flight); !current) {
        co_return std::unexpected(std::move(current.error()));
    }
    if (auto valid = project_workspaces_projection::validate_remote_collection(*answer, frame->project_text,
                                                                              frame->owner_team_id);
        !valid) {
        auto answered = co_await team_authority_failure(std::move(valid.error()), app, session, *frame, flight);
        co_return answered;
    }
    if (!verified) co_return json{{"source", "server-readonly"}, {"workspaces", std::move(*answer)}};

    const std::string origin = team_server_origin(bearer);
    const json& collection = *answer;
    auto installed = sync::with_current_team_authority_flight(frame->project_id, flight, [&]() -> Checked<> {
        auto cached = repo::cache_team_workspace_collection(*frame->repository, frame->project_id, bearer.user_id,
                                                            frame->owner_team_id, origin, collection);
        if (!cached) return std::unexpected(cached.error().to_string());
        return {};
    });
    if (!installed) co_return std::unexpected(std::string(authority::kSupersededBeforeCacheMessage));
    if (!*installed) {
        auto answered = co_await team_authority_failure(std::move(installed->error()), app, session, *frame, flight);
        co_return answered;
    }
    sync::restore_team_authority_if_current(frame->project_id, bearer.user_id, origin, flight);
    co_return offline::shown_to(frame->project_id, *scope, json{{"source", "server"}, {"workspaces", collection}});
}

runtime::Task<Checked<json>> project_workspace_commit_team(platform::AppHandle* app,
                                                           std::shared_ptr<state::ProjectSession> session,
                                                           std::shared_ptr<server::TavikServerClient> client,
                                                           CommitTeamWorkspaceRequest request) {
    if (auto valid = project_workspaces_document::validate_path_id(request.workspace_id, "Workspace ID"); !valid) {
        co_return std::unexpected(std::move(valid.error()));
    }
    if (auto valid = project_workspaces_document::validate_path_id(request.commit_id, "Workspace commit ID"); !valid) {
        co_return std::unexpected(std::move(valid.error()));
    }
    auto shaped =
        project_workspaces_projection::project_pages_document(request.document, request.workspace_id, false);
    if (!shaped) co_return std::unexpected(std::move(shaped.error()));
    auto frame = co_await begin_team_frame(app, session, request.expected_project_id);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto scoped = co_await authority::team_workspace_cache_scope(frame->repository, frame->project_id,
                                                                 frame->owner_team_id, *client);
    if (!scoped) co_return std::unexpected(std::move(scoped.error()));
    const Scope scope = std::move(*scoped);
    std::optional<std::string> title;
    if (request.title) {
        title = std::string(utils::trim_unicode_space(*request.title));
        if (title->empty()) co_return std::unexpected(std::string("Workspace title must be non-blank"));
    }
    const offline::TeamWorkspaceSave save{title, *shaped, request.workspace_id, request.expected_revision};
    const auto keep_here = [&]() {
        return offline::keep(*app, &session->state(), frame->repository, frame->project_id, scope, save);
    };

    // An edit already waits for this workspace: this one goes behind it, so
    // the server receives them in order.
    if (offline::is_waiting(frame->project_id, scope, request.workspace_id)) {
        auto kept = keep_here();
        if (!kept) co_return std::unexpected(std::move(kept.error()));
        if (*kept) co_return std::move(**kept);
    }

    const auto ticket = sync::begin_team_authority_commit(frame->project_id);
    if (!ticket) co_return std::unexpected(std::string("Team Workspace authority is unavailable"));
    const std::uint64_t flight = ticket->epoch;
    std::string locale = "en";
    auto captured = co_await client->capture_account_bearer(std::move(locale));
    if (!captured) {
        if (captured.error().is(server::ServerError::Kind::Network)) {
            auto kept = keep_here();
            if (!kept) co_return std::unexpected(std::move(kept.error()));
            if (*kept) co_return std::move(**kept);
        }
        std::string message = captured.error().to_string();
        auto answered = co_await team_authority_failure(std::move(message), app, session, *frame, flight);
        co_return answered;
    }
    const server::AccountBearer bearer = std::move(*captured);
    if (auto matches = authority::require_account_matches_team_sync_scope(scope, bearer); !matches) {
        auto answered = co_await team_authority_failure(std::move(matches.error()), app, session, *frame, flight);
        co_return answered;
    }
    json body = {{"commit_id", request.commit_id},
                 {"expected_revision", request.expected_revision},
                 {"document", *shaped}};
    if (title) body["title"] = *title;
    auto answer = co_await server::project_workspaces::commit_project_workspace_with_account(
        *client, bearer, frame->project_text, request.workspace_id, std::move(body));
    if (!answer) {
        if (answer.error().is(server::ServerError::Kind::Network)) {
            auto kept = keep_here();
            if (!kept) co_return std::unexpected(std::move(kept.error()));
            if (*kept) co_return std::move(**kept);
        }
        std::string message = answer.error().to_string();
        auto answered = co_await team_authority_failure(std::move(message), app, session, *frame, flight);
        co_return answered;
    }
    auto context =
        co_await authority::require_team_workspace_response_context(*client, bearer, session, frame->project_id);
    if (!context) {
        auto answered = co_await team_authority_failure(std::move(context.error()), app, session, *frame, flight);
        co_return answered;
    }
    if (auto valid = project_workspaces_projection::validate_team_commit_response(
            *answer, frame->project_text, frame->owner_team_id, request.workspace_id, request.expected_revision);
        !valid) {
        auto answered = co_await team_authority_failure(std::move(valid.error()), app, session, *frame, flight);
        co_return answered;
    }
    const std::string origin = team_server_origin(bearer);
    const json& record = *answer;
    auto acknowledged = sync::acknowledge_team_authority_commit(frame->project_id, *ticket, [&] {
        return authority::cache_team_workspace(frame->repository, frame->project_id, bearer.user_id,
                                               frame->owner_team_id, origin, record);
    });
    auto* committed = std::get_if<sync::team_authority_commit_outcome::Committed<Checked<>>>(&acknowledged);
    if (committed == nullptr) co_return std::unexpected(std::string("Team Workspace authority was revoked after the commit"));
    if (!committed->result) {
        auto answered =
            co_await team_authority_failure(std::move(committed->result.error()), app, session, *frame, flight);
        co_return answered;
    }
    offline::committed(frame->project_id, offline::pending::AccountPair{bearer.user_id, origin}, request.workspace_id);
    sync::restore_team_authority_if_current(frame->project_id, bearer.user_id, origin, flight);
    co_return std::move(*answer);
}

}  // namespace tavik::commands::project_workspaces
