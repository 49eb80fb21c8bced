#include "persistence/sync/project_sync_team_bootstrap.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "persistence/open/new_open_team.hpp"
#include "persistence/server/server_link.hpp"
#include "persistence/sync/project_sync_authority.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "server/client.hpp"
#include "server/project_sync_expired_bearer.hpp"
#include "server/project_sync_guards.hpp"
#include "server/projects.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/mod.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
using project_sync::sync_repository_error;
using BootstrapAnswer = std::expected<void, TeamSyncFailure>;

// A canvas is a small JSON document; anything near this is not one.
constexpr std::uintmax_t kPendingCanvasMaxBytes = 64ULL * 1024 * 1024;

std::unexpected<TeamSyncFailure> bootstrap_failure(TavikError error) {
    return std::unexpected(TeamSyncFailure::app(std::move(error)));
}

// The canvas the bootstrap sends: version 3 with a list of tabs.
std::expected<nlohmann::json, TavikError> pending_team_canvas(const fs::path& folder) {
    const fs::path file = folder / ".tavik" / "ai-studio" / "space-graph.json";
    auto text = utils::read_file_bytes(file, kPendingCanvasMaxBytes);
    if (!text) {
        return std::unexpected(
            TavikError::io("read pending Team Canvas " + file.string() + ": " + text.error().reason()));
    }
    auto parsed = json::parse_value(*text);
    if (!parsed) return std::unexpected(TavikError::serialization(parsed.error().to_string()));
    const nlohmann::json& canvas = *parsed;
    const bool version_three = canvas.is_object() && canvas.contains("version") &&
                               canvas["version"].is_number_unsigned() && canvas["version"].get<std::uint64_t>() == 3;
    if (!version_three || !canvas.contains("tabs") || !canvas["tabs"].is_array()) {
        return std::unexpected(TavikError(
            error_kind::ProjectCorrupted{"pending Team bootstrap has an invalid Canvas document"}));
    }
    return std::move(*parsed);
}

}  // namespace

runtime::Task<BootstrapAnswer> resume_pending_owned_team_bootstrap(const project_sync_queue::Repository& repository,
                                                                   state::app::AppState& state,
                                                                   const server::TavikServerClient& client,
                                                                   const server::AccountBearer& bearer,
                                                                   types::project_model::ProjectId project_id,
                                                                   std::uint64_t epoch) {
    auto location = repository->resolve_project_location(project_id);
    if (!location) co_return bootstrap_failure(sync_repository_error(location.error()));
    if (!*location) co_return BootstrapAnswer{};
    const fs::path folder = **location;
    auto link = co_await load_workspace_server_link(folder);
    if (!link || !link->bootstrap_state || *link->bootstrap_state != "pending") co_return BootstrapAnswer{};
    // The id goes into the bootstrap's request path with the user's bearer.
    if (!link->team_id || !server::is_path_safe_id(*link->team_id)) {
        co_return bootstrap_failure(sync_repository_error("pending Team bootstrap has no durable team identity"));
    }
    const std::string team_id = *link->team_id;
    const std::string project_text = project_id.to_string();
    if (link->project_id != project_text || !link->server_origin || *link->server_origin != bearer.base_url) {
        co_return bootstrap_failure(TavikError::edit_rejected("pending Team bootstrap belongs to a different server"));
    }

    nlohmann::json settings_state;
    {
        auto lifecycle = co_await state.project.lifecycle->lock();
        if (auto active = co_await project_sync::require_active_sync_project(state, project_id); !active) {
            co_return bootstrap_failure(std::move(active.error()));
        }
        auto project = co_await state.project.project.read();
        settings_state = project_sync_catalog::portable_project_settings_state(*project, project_id);
    }
    auto canvas = pending_team_canvas(folder);
    if (!canvas) co_return bootstrap_failure(std::move(canvas.error()));

    if (!project_sync::team_authority_flight_is_current(project_id, epoch)) {
        co_return std::unexpected(TeamSyncFailure::stale_activation());
    }
    // An earlier attempt may have reached the server without its answer
    // reaching us: a 409 is settled by reading the server's record back.
    auto finalized = co_await finalize_owned_project_with_retry_inner(client, bearer, team_id, project_text,
                                                                      std::move(settings_state), std::move(*canvas),
                                                                      true);
    if (!finalized) co_return bootstrap_failure(TavikError::io(finalized.error()));
    auto current = co_await project_sync::require_current_account_bearer(client, bearer);
    if (!current) co_return std::unexpected(team_sync_server_failure("resume Team bootstrap", current.error()));

    auto lifecycle = co_await state.project.lifecycle->lock();
    if (auto active = co_await project_sync::require_active_sync_project(state, project_id); !active) {
        co_return bootstrap_failure(std::move(active.error()));
    }
    auto still = co_await project_sync::require_current_account_bearer(client, bearer);
    if (!still) co_return std::unexpected(team_sync_server_failure("resume Team bootstrap", still.error()));
    if (!project_sync::team_authority_flight_is_current(project_id, epoch)) {
        co_return std::unexpected(TeamSyncFailure::stale_activation());
    }
    std::optional<std::string> origin = bearer.base_url;
    std::optional<std::string> account = bearer.user_id;
    std::optional<std::string> ready = std::string("ready");
    auto written = co_await write_team_ownership_to_workspace(folder, project_text, team_id, std::move(origin),
                                                              std::move(account), std::move(ready));
    if (!written) co_return bootstrap_failure(std::move(written.error()));
    co_return BootstrapAnswer{};
}

}  // namespace tavik::commands::project
