#include "persistence/sync/project_sync_team_lifecycle.hpp"

#include <filesystem>

#include "persistence/server/server_link.hpp"
#include "persistence/sync/project_sync_authority.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_reconcile.hpp"
#include "persistence/sync/project_sync_team_authority.hpp"
#include "persistence/sync/project_sync_team_binding.hpp"
#include "persistence/sync/project_sync_team_bootstrap.hpp"
#include "persistence/sync/team_authority_order.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/project_sync_expired_bearer.hpp"
#include "server/project_sync_guards.hpp"
#include "server/project_sync_status.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"
#include "types/project.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using project_sync::sync_repository_error;
using project_sync::team_authority_flight_is_current;
using project_sync::with_current_team_authority_flight;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;
using types::project_model::RevisionNumber;
using BindAnswer = std::expected<bool, TeamSyncFailure>;

constexpr std::string_view kTeamLifecycleLogTarget = "tavik_app_lib::commands::project::project_sync_team_lifecycle";

std::unexpected<TeamSyncFailure> binding_failure(TavikError error) {
    return std::unexpected(TeamSyncFailure::app(std::move(error)));
}
std::unexpected<TeamSyncFailure> binding_stale() { return std::unexpected(TeamSyncFailure::stale_activation()); }

bool binding_state_missing(const repo::RepositoryResult<repo::ProjectSyncState>& state) {
    return !state && state.error().as<repo::repository_error::TeamRequiresSync>() != nullptr;
}

// The bearer still the signed-in account, else the labelled failure.
runtime::Task<std::expected<void, TeamSyncFailure>> binding_bearer_current(const server::TavikServerClient& client,
                                                                           const server::AccountBearer& bearer,
                                                                           std::string_view label) {
    auto current = co_await project_sync::require_current_account_bearer(client, bearer);
    if (!current) co_return std::unexpected(team_sync_server_failure(label, current.error()));
    co_return std::expected<void, TeamSyncFailure>{};
}

// Steps 15 to 20: the open project's settings stored as the authority and
// the local settings document read, under the lifecycle lock.
runtime::Task<std::expected<types::project_model::DocumentSnapshot, TeamSyncFailure>> stored_team_settings(
    state::app::AppState& state, const project_sync_queue::Repository& repository,
    const server::TavikServerClient& client, const server::AccountBearer& bearer, const ProjectId& project_id,
    std::uint64_t epoch) {
    auto lifecycle = co_await state.project.lifecycle->lock();
    if (!team_authority_flight_is_current(project_id, epoch)) co_return binding_stale();
    auto current = co_await binding_bearer_current(client, bearer, "apply Team Project Sync");
    if (!current) co_return std::unexpected(std::move(current.error()));
    std::optional<ProjectId> open;
    {
        auto held = co_await state.project.project_id.read();
        open = *held;
    }
    if (!open || *open != project_id) co_return binding_stale();
    {
        auto project = co_await state.project.project.read();
        auto stored = with_current_team_authority_flight(project_id, epoch, [&] {
            return project_sync_catalog::persist_project_settings_authority(repository, *project, project_id,
                                                                            "team-project-sync.activated");
        });
        if (!stored) co_return binding_stale();
        if (!*stored) co_return binding_failure(std::move(stored->error()));
    }
    auto loaded = repo::load_project_document_by_key(*repository, project_id, DocumentKind::ProjectSettings, "");
    if (!loaded) co_return binding_failure(sync_repository_error(loaded.error()));
    if (!*loaded) co_return binding_failure(sync_repository_error("Team Project Sync needs the local Project settings document"));
    co_return std::move(**loaded);
}

}  // namespace

runtime::Task<BindAnswer> configure_team_project_sync_inner(platform::AppHandle& app, state::app::AppState& state,
                                                           const server::TavikServerClient& client,
                                                           ProjectId project_id,
                                                           std::optional<server::AccountBearer> given,
                                                           std::uint64_t epoch) {
    auto opened = state::LocalProjectCatalog::for_app(app).repository();
    if (!opened) co_return binding_failure(project_sync::catalog_error(opened.error()));
    const project_sync_queue::Repository repository = *opened;
    const std::string project_text = project_id.to_string();

    auto location = repository->resolve_project_location(project_id);
    if (!location) co_return binding_failure(sync_repository_error(location.error()));
    if (!*location) {
        co_return binding_failure(
            TavikError::edit_rejected("server-rebind-required: Team Project Sync has no durable workspace"));
    }
    const fs::path folder = **location;
    auto loaded_link = co_await load_workspace_server_link(folder);
    if (!loaded_link) {
        co_return binding_failure(
            TavikError::edit_rejected("server-rebind-required: Team workspace has no durable Project Sync binding"));
    }
    ServerLink link = std::move(*loaded_link);
    const server::ServerConfig config = co_await client.config_snapshot();
    const std::string base_url = config.normalized_base();

    repo::SqliteProjectSync sync(repository);
    const bool first_binding = team_link_value_blank(link.server_origin) && team_link_value_blank(link.account_id) &&
                               binding_state_missing(sync.project_sync_state(project_id));
    if (auto valid = first_binding ? validate_team_workspace_ownership(link, project_text)
                                   : validate_team_workspace_binding(link, project_text, base_url, nullptr);
        !valid) {
        co_return binding_failure(std::move(valid.error()));
    }
    const std::string team_id = *link.team_id;

    auto sync_lock = co_await state.project.project_sync.lock();
    // A flush queued on the mutex before this run begins its own flight
    // first; this run then has nothing left to write.
    if (!team_authority_flight_is_current(project_id, epoch)) co_return binding_stale();
    server::AccountBearer bearer;
    if (given) {
        bearer = *given;
    } else {
        auto captured = co_await client.capture_account_bearer("en");
        if (!captured) co_return std::unexpected(team_sync_server_failure("bind Team Project Sync", captured.error()));
        bearer = *captured;
    }
    if (auto current = co_await binding_bearer_current(client, bearer, "bind Team Project Sync"); !current) {
        co_return std::unexpected(std::move(current.error()));
    }
    if (!first_binding) {
        if (auto valid = validate_team_workspace_binding(link, project_text, bearer.base_url, &bearer); !valid) {
            co_return binding_failure(std::move(valid.error()));
        }
    }

    // A pending team project is not known to the server until its
    // bootstrap is finished below, so there is no binding to ask for yet.
    const bool pending = link.bootstrap_state && *link.bootstrap_state == "pending";
    if (!pending) {
        auto binding = co_await client.verify_team_project_sync_binding_with_account(bearer, project_text);
        if (!binding) {
            co_return std::unexpected(team_sync_server_failure("verify Team Project Sync access", binding.error()));
        }
        if (auto current = co_await binding_bearer_current(client, bearer, "verify Team Project Sync access");
            !current) {
            co_return std::unexpected(std::move(current.error()));
        }
        const bool may_edit = binding->access == "manage" || binding->access == "edit";
        if (binding->project_id != project_text || binding->owner_team_id != team_id || !may_edit) {
            co_return binding_failure(
                TavikError::edit_rejected("server-rebind-required: current account cannot edit this Team project"));
        }
    }

    if (first_binding) {
        if (!team_authority_flight_is_current(project_id, epoch)) co_return binding_stale();
        std::optional<std::string> origin = bearer.base_url;
        std::optional<std::string> account = bearer.user_id;
        auto written = co_await write_team_ownership_to_workspace(folder, project_text, team_id, std::move(origin),
                                                                  std::move(account), std::nullopt);
        if (!written) co_return binding_failure(std::move(written.error()));
        link.server_origin = bearer.base_url;
        link.account_id = bearer.user_id;
        if (auto valid = validate_team_workspace_binding(link, project_text, bearer.base_url, &bearer); !valid) {
            co_return binding_failure(std::move(valid.error()));
        }
    }

    {
        auto recorded = sync.project_sync_state(project_id);
        if (!recorded && !binding_state_missing(recorded)) {
            co_return binding_failure(sync_repository_error(recorded.error()));
        }
        if (recorded && (!recorded->server_origin || *recorded->server_origin != bearer.base_url)) {
            co_return binding_failure(TavikError::edit_rejected(
                "Project Sync is bound to a different server; automatic Team activation cannot rebind it"));
        }
    }

    if (auto resumed = co_await resume_pending_owned_team_bootstrap(repository, state, client, bearer, project_id,
                                                                       epoch);
        !resumed) {
        co_return std::unexpected(std::move(resumed.error()));
    }

    auto local = co_await stored_team_settings(state, repository, client, bearer, project_id, epoch);
    if (!local) co_return std::unexpected(std::move(local.error()));
    if (!team_authority_flight_is_current(project_id, epoch)) co_return binding_stale();

    auto server_copy =
        co_await project_sync_reconcile::ensure_project_settings_document(client, bearer, project_id, *local);
    if (!server_copy) {
        co_return std::unexpected(team_sync_server_failure("seed Team Project settings", server_copy.error()));
    }
    if (auto current = co_await binding_bearer_current(client, bearer, "bind Team Project Sync"); !current) {
        co_return std::unexpected(std::move(current.error()));
    }
    {
        auto set = with_current_team_authority_flight(project_id, epoch, [&] {
            return sync.set_project_sync_mode(project_id, repo::ProjectSyncMode::synced(bearer.user_id),
                                              std::string_view(bearer.base_url));
        });
        if (!set) co_return binding_stale();
        if (!*set) co_return binding_failure(sync_repository_error(set->error()));
    }

    bool documents_changed = false;
    if (server_copy->content_hash != local->content_hash) {
        auto reconciled = co_await reconcile_team_remote_project_settings(repository, state, project_id, client,
                                                                          bearer, epoch);
        if (!reconciled) co_return std::unexpected(std::move(reconciled.error()));
        documents_changed = *reconciled;
    } else {
        auto activated = with_current_team_authority_flight(project_id, epoch, [&] {
            return sync.activate_project_sync_head(repo::SyncHeadActivation{
                project_id, local->document_id, bearer.user_id, bearer.base_url, local->content_hash,
                RevisionNumber{server_copy->revision}, local->revision});
        });
        if (!activated) co_return binding_stale();
        if (!*activated) co_return binding_failure(sync_repository_error(activated->error()));
    }

    auto refreshed =
        co_await refresh_team_workspace_collection(repository, client, bearer, state, team_id, project_id, epoch);
    if (!team_authority_flight_is_current(project_id, epoch)) co_return binding_stale();
    if (refreshed) co_return binding_failure(TavikError::io("Could not verify Team Workspace authority: " + *refreshed));

    std::optional<std::string> ready_origin = bearer.base_url;
    std::optional<std::string> ready_account = bearer.user_id;
    std::optional<std::string> ready_state = std::string("ready");
    auto ready = co_await write_team_ownership_to_workspace(folder, project_text, team_id, std::move(ready_origin),
                                                            std::move(ready_account), std::move(ready_state));
    if (!ready) co_return binding_failure(std::move(ready.error()));
    if (!project_sync::mark_team_authority_verified_if_current(project_id, epoch, bearer.user_id, bearer.base_url)) {
        co_return binding_stale();
    }

    auto final_state = sync.project_sync_state(project_id);
    if (!final_state) co_return binding_failure(sync_repository_error(final_state.error()));
    auto payload = project_sync::verified_payload(repository, *final_state, std::nullopt);
    if (!payload) co_return binding_failure(std::move(payload.error()));
    payload->documents_changed = documents_changed;
    if (!project_sync::emit_status_if_current_team_authority(app, project_id, epoch, std::move(*payload))) {
        co_return binding_stale();
    }
    log::info(kTeamLifecycleLogTarget, "team project bound for Project Sync", {{"project_id", project_text}});
    co_return documents_changed;
}

runtime::Task<Result<void>> configure_team_project_sync_with_account(platform::AppHandle& app,
                                                                     state::app::AppState& state,
                                                                     const server::TavikServerClient& client,
                                                                     std::optional<server::AccountBearer> bearer,
                                                                     std::string project_id) {
    auto parsed = ProjectId::parse(project_id);
    if (!parsed) co_return std::unexpected(TavikError::edit_rejected("invalid team project id: " + parsed.error()));
    const ProjectId project = *parsed;
    auto order = co_await team_authority_order::lock(project);
    if (!order) co_return std::unexpected(TavikError::io(order.error()));
    const std::uint64_t epoch = project_sync::begin_team_authority_flight(project);
    auto bound = co_await configure_team_project_sync_inner(app, state, client, project, std::move(bearer), epoch);
    if (!bound) co_return std::unexpected(bound.error().into_tavik());
    co_return Result<void>();
}

runtime::Task<Result<TeamActivationOutcome>> configure_active_team_if_required(platform::AppHandle& app,
                                                                              state::app::AppState& state,
                                                                              const server::TavikServerClient& client,
                                                                              ProjectId project_id) {
    auto opened = state::LocalProjectCatalog::for_app(app).repository();
    if (!opened) co_return std::unexpected(project_sync::catalog_error(opened.error()));
    const project_sync_queue::Repository repository = *opened;
    auto prior = repo::SqliteProjectSync(repository).project_sync_state(project_id);
    if (!prior && !binding_state_missing(prior)) co_return std::unexpected(sync_repository_error(prior.error()));
    const bool had_state = prior.has_value();

    auto entries = repository->list_project_entries();
    if (!entries) co_return std::unexpected(sync_repository_error(entries.error()));
    const repo::ProjectCatalogEntry* entry = nullptr;
    for (const auto& candidate : *entries) {
        if (candidate.record.id == project_id) entry = &candidate;
    }
    if (entry == nullptr) {
        co_return std::unexpected(sync_repository_error("active project " + project_id.to_string() + " is not registered"));
    }
    if (entry->ownership.team() == nullptr) co_return TeamActivationOutcome{};

    auto order = co_await team_authority_order::lock(project_id);
    if (!order) co_return std::unexpected(TavikError::io(order.error()));
    const std::uint64_t epoch = project_sync::begin_team_authority_flight(project_id);
    auto bound = co_await configure_team_project_sync_inner(app, state, client, project_id, std::nullopt, epoch);
    order->release();
    if (bound) co_return TeamActivationOutcome{*bound, std::nullopt};
    if (bound.error().is_stale()) co_return TeamActivationOutcome{};
    std::string code = team_activation_error_message(bound.error());
    if (had_state || code == "server-rebind-required") co_return TeamActivationOutcome{false, std::move(code), epoch};
    co_return std::unexpected(bound.error().into_tavik());
}

}  // namespace tavik::commands::project
