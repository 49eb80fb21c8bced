#include "server/project_sync_guards.hpp"

#include "server/server_error.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/repository_error.hpp"

namespace tavik::commands::project::project_sync {

namespace {
namespace repo = state::local_project_repository;
using types::project_model::ProjectId;
}  // namespace

runtime::Task<Result<ProjectId>> active_project_id(state::app::AppState& state) {
    std::optional<ProjectId> id;
    {
        auto held = co_await state.project.project_id.read();
        id = *held;
    }
    if (!id) co_return std::unexpected(TavikError::edit_rejected("No project is open"));
    co_return *id;
}

runtime::Task<Result<void>> require_active_sync_project(state::app::AppState& state, const ProjectId& project_id) {
    bool same = false;
    {
        auto held = co_await state.project.project_id.read();
        same = held->has_value() && **held == project_id;
    }
    if (!same) {
        co_return std::unexpected(
            TavikError(error_kind::ProjectRepository{"Project changed while Project Sync was activating"}));
    }
    co_return Result<void>{};
}

Result<void> require_expected_project_id(const ProjectId& project_id, std::string_view expected) {
    if (project_id.to_string() != expected) {
        return std::unexpected(TavikError::edit_rejected("Project changed before Project Sync could start"));
    }
    return {};
}

runtime::Task<Result<StartedSyncOperation>> start_project_sync_operation(state::app::AppState& state,
                                                                         std::optional<std::string> expected) {
    auto project_id = co_await active_project_id(state);
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    if (expected) {
        auto checked = require_expected_project_id(*project_id, *expected);
        if (!checked) co_return std::unexpected(std::move(checked.error()));
    }
    auto sync_lock = co_await state.project.project_sync.lock();
    co_return StartedSyncOperation{*project_id, std::move(sync_lock)};
}

TavikError catalog_error(const std::optional<std::string>& reason) {
    return error_kind::ProjectRepository{reason && !reason->empty() ? *reason
                                                                    : std::string("local project catalog unavailable")};
}

TavikError sync_repository_error(const repo::RepositoryError& error) {
    return error_kind::ProjectRepository{error.to_string()};
}

TavikError sync_repository_error(std::string text) { return error_kind::ProjectRepository{std::move(text)}; }

Result<repo::CatalogProjectOwnership> project_ownership(repo::SqliteProjectRepository& repository,
                                                        const ProjectId& project_id) {
    auto entries = repository.list_project_entries();
    if (!entries) return std::unexpected(sync_repository_error(entries.error()));
    for (const auto& entry : *entries) {
        if (entry.record.id == project_id) return entry.ownership;
    }
    return std::unexpected(
        TavikError(error_kind::ProjectRepository{"project " + project_id.to_string() + " is not registered"}));
}

std::string sync_error_message(const server::ServerError& error) {
    using Kind = server::ServerError::Kind;
    switch (error.kind) {
        case Kind::Network:
            return "offline";
        case Kind::AuthSessionChanged:
            return "account-mismatch";
        case Kind::BadStatus:
            if (error.status == 409) return "conflict";
            if (error.status == 429) return "offline";
            break;
        default:
            break;
    }
    return error.to_string();
}

TavikError team_sync_server_failure(std::string_view action, const server::ServerError& error) {
    if (error.is(server::ServerError::Kind::Network) || error.is_status(429)) {
        return TavikError::io("Project Sync is offline");
    }
    return TavikError::io("Could not " + std::string(action) + ": " + error.to_string());
}

}  // namespace tavik::commands::project::project_sync
