#include "commands/collab/shared_project_commands.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "collab/teams/team_projects.hpp"
#include "commands/collab_provenance.hpp"
#include "commands/collab/materialize_workspace.hpp"
#include "commands/collab_team_local_open.hpp"
#include "commands/collab_team_prepare.hpp"
#include "commands/project/new_open.hpp"
#include "persistence/creation_gate.hpp"
#include "persistence/server/server_link.hpp"
#include "persistence/sync/project_sync_team_lifecycle.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"
#include "commands/server/shown.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/project_lookups.hpp"
#include "server/team_routes.hpp"

namespace tavik::commands::collab {

namespace {

namespace routes = tavik::server::team_routes;
namespace lookups = tavik::server::project_lookups;
using SharedClientRef = std::shared_ptr<server::TavikServerClient>;
using SharedJsonAnswer = runtime::Task<std::expected<nlohmann::json, std::string>>;
using OpenedShared = std::expected<types::ProjectState, std::string>;
namespace repo = state::local_project_repository;
constexpr std::string_view kSharedOpenLog = "tavik_app_lib::commands::collab";

SharedJsonAnswer send_team_route(SharedClientRef client, std::string method,
                                 std::expected<std::string, server::ServerError> path,
                                 std::optional<nlohmann::json> body) {
    auto answer = co_await routes::call(*client, std::move(method), std::move(path), std::move(body));
    co_return shown(std::move(answer));
}

SharedJsonAnswer project_access(platform::AppHandle* app, SharedClientRef client, std::string project_id) {
    std::string asked = project_id;
    auto answer = co_await lookups::project_access(*client, std::move(asked));
    if (!answer) co_return std::unexpected(project_access_error(answer.error()));
    if (auto owner = owned_team_id_from_access(*answer)) {
        auto classified = classify_team_project_from_access(*app, project_id, *owner);
        if (!classified) co_return std::unexpected(std::move(classified.error()));
        co_return std::move(*answer);
    }
    auto team = legacy_shared_team_id(*answer, std::nullopt);
    if (!team) co_return std::move(*answer);
    auto folder = collab_teams::known_local_location(*app, project_id);
    if (!folder) co_return std::move(*answer);
    // Rewritten on every query, which repairs a marker an earlier write lost.
    std::filesystem::path marker_folder = std::move(*folder);
    std::string marker_project = project_id;
    std::string marker_team = std::move(*team);
    auto marker = co_await collab_teams::write_legacy_canvas_share_marker(
        std::move(marker_folder), std::move(marker_project), std::move(marker_team));
    co_return finish_project_access(std::move(*answer), marker);
}

SharedJsonAnswer fetch_shared_canvas(SharedClientRef client, std::string project_id) {
    auto answer = co_await lookups::fetch_shared_canvas(*client, std::move(project_id));
    co_return shown(std::move(answer));
}

SharedJsonAnswer team_project_grants(SharedClientRef client, std::string team_id, std::string project_id) {
    return send_team_route(std::move(client), "GET",
                           routes::fill("/v0/teams/{}/projects/{}/grants", {team_id, project_id}), std::nullopt);
}

// With a level the grant is set (an empty level too); without one it goes.
SharedJsonAnswer team_set_project_grant(SharedClientRef client, std::string team_id, std::string project_id,
                                        std::string user_id, std::optional<std::string> level) {
    auto path = routes::fill("/v0/teams/{}/projects/{}/grants/{}", {team_id, project_id, user_id});
    if (!level) return send_team_route(std::move(client), "DELETE", std::move(path), std::nullopt);
    return send_team_route(std::move(client), "PUT", std::move(path), nlohmann::json{{"level", std::move(*level)}});
}

SharedJsonAnswer team_reviews(SharedClientRef client, std::string team_id, std::string project_id) {
    return send_team_route(std::move(client), "GET",
                           routes::fill("/v0/teams/{}/projects/{}/reviews", {team_id, project_id}), std::nullopt);
}

const nlohmann::json* shared_member(const nlohmann::json& answer, std::string_view key) {
    if (!answer.is_object()) return nullptr;
    auto it = answer.find(key);
    return it == answer.end() ? nullptr : &*it;
}

// Project Sync of an owned project opened here is configured in the
// background; the open stands whatever it answers.
void start_team_sync_activation(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                SharedClientRef client, types::project_model::ProjectId project_id,
                                server::AccountBearer bearer, bool fresh) {
    auto activation = [](platform::AppHandle* handle, std::shared_ptr<state::app::AppState> app_state,
                         SharedClientRef server_client, types::project_model::ProjectId id,
                         server::AccountBearer account, bool fresh_folder) -> runtime::Task<void> {
        std::optional<server::AccountBearer> captured = std::move(account);
        std::string id_text = id.to_string();
        auto configured = co_await project::configure_team_project_sync_with_account(
            *handle, *app_state, *server_client, std::move(captured), std::move(id_text));
        if (!configured) {
            log::warn(kSharedOpenLog,
                      fresh_folder ? "fresh Team Project opened locally; Project Sync activation deferred"
                                   : "Team Project opened locally; Project Sync activation deferred",
                      {{"error", configured.error().to_string()}, {"parsed_project_id", id.to_string()}});
        }
    };
    runtime::spawn(activation(app, std::move(state), std::move(client), project_id, std::move(bearer), fresh));
}

runtime::Task<OpenedShared> open_shared_project(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                                SharedClientRef client, std::string project_id, std::string name,
                                                std::string team_id, std::string ownership_kind) {
    auto parsed = types::project_model::ProjectId::parse(project_id);
    if (!parsed) co_return std::unexpected("the server sent an unusable project id: " + project_id);
    const types::project_model::ProjectId id = *parsed;
    std::shared_ptr<state::ProjectSession> local_session = session;
    std::string local_team = team_id;
    auto local = co_await open_configured_local_team_project(*app, std::move(local_session), id, std::move(local_team));
    if (auto* opened = std::get_if<types::ProjectState>(&local)) co_return std::move(*opened);
    if (auto* failed = std::get_if<std::string>(&local)) co_return std::unexpected(std::move(*failed));

    std::string locale = "en";
    auto captured = co_await client->capture_account_bearer(std::move(locale));
    if (!captured) co_return std::unexpected("could not authenticate Team project open: " + captured.error().to_string());
    const server::AccountBearer bearer = *captured;
    auto root = shared_projects_root();
    if (!root) co_return std::unexpected(root.error().to_string());
    std::string asked = project_id;
    auto bootstrap = co_await lookups::fetch_owned_project_bootstrap_with_account(*client, bearer, std::move(asked));
    const bool current = co_await client->account_bearer_is_current(bearer);
    if (!current) co_return std::unexpected(std::string("Team project account or server changed while loading"));
    const bool owned = bootstrap.has_value();
    if (!owned && !bootstrap.error().is_status(404)) co_return std::unexpected(bootstrap.error().to_string());
    std::string owning_team;
    if (owned) {
        auto owner = owned_team_id_from_bundle(*bootstrap, project_id, team_id);
        if (!owner) co_return std::unexpected(std::move(owner.error()));
        owning_team = std::move(*owner);
    }
    // Held from the lookup of the known folder until the open has registered
    // the folder: two opens (or an open beside a preparation) of a project
    // new here would otherwise each make a copy and register the same id,
    // leaving one window editing a folder the catalogue no longer names.
    auto gate = co_await project::create_local_project_gate().lock();
    auto known = collab_teams::known_local_location(*app, project_id);
    auto state = session->shared_state();

    if (owned) {
        std::filesystem::path folder;
        if (known) {
            folder = std::move(*known);
        } else {
            const nlohmann::json* project_state = shared_member(*bootstrap, "project_state");
            if (project_state == nullptr) co_return std::unexpected(std::string("the server returned no Project settings"));
            const nlohmann::json* canvas = shared_member(*bootstrap, "canvas");
            if (canvas == nullptr) co_return std::unexpected(std::string("the server returned no canvas document"));
            std::filesystem::path owned_root = *root;
            std::string owned_id = project_id;
            std::string owned_name = name;
            nlohmann::json owned_state = *project_state;
            nlohmann::json owned_canvas = *canvas;
            auto made = co_await materialize_owned_workspace(std::move(owned_root), std::move(owned_id),
                                                             std::move(owned_name), std::move(owned_state),
                                                             std::move(owned_canvas));
            if (!made) co_return std::unexpected(made.error().to_string());
            folder = std::move(*made);
        }
        auto linking = write_owned_team_link(folder, project_id, owning_team, bearer);
        auto written = co_await std::move(linking);
        if (!written) co_return std::unexpected(std::move(written.error()));
        std::optional<repo::CatalogProjectOwnership> ownership = repo::CatalogProjectOwnership::team(owning_team);
        std::shared_ptr<state::app::AppState> open_state = state;
        Result<types::ProjectState> opened;
        if (known) {
            opened = co_await project::open_project_by_id_inner(*app, std::move(open_state), id, std::move(ownership));
        } else {
            std::string open_path = folder.string();
            std::optional<types::project_model::ProjectId> expected = id;
            opened = co_await project::open_project_path_inner(*app, std::move(open_state), std::move(open_path),
                                                               std::move(ownership), std::move(expected));
        }
        if (!opened) co_return std::unexpected(opened.error().to_string());
        start_team_sync_activation(app, state, client, id, bearer, !known);
        co_return std::move(*opened);
    }

    if (known) {
        std::string access_id = project_id;
        auto access = co_await lookups::project_access(*client, std::move(access_id));
        if (!access) co_return std::unexpected(project_access_error(access.error()));
        auto sharing = legacy_shared_team_id(*access, std::string_view(team_id));
        if (!sharing) co_return std::unexpected(std::string("the project is not shared to the selected team"));
        std::filesystem::path folder = std::move(*known);
        std::string marker_project = project_id;
        std::string marker_team = std::move(*sharing);
        auto marker = co_await collab_teams::write_legacy_canvas_share_marker(folder, std::move(marker_project),
                                                                              std::move(marker_team));
        if (!marker) co_return std::unexpected(std::move(marker.error()));
        std::shared_ptr<state::app::AppState> open_state = state;
        std::optional<repo::CatalogProjectOwnership> no_owner;
        auto opened = co_await project::open_project_by_id_inner(*app, std::move(open_state), id, std::move(no_owner));
        if (!opened) co_return std::unexpected(opened.error().to_string());
        co_return std::move(*opened);
    }

    log::debug(kSharedOpenLog, "opening legacy Canvas-only share",
               {{"team_id", team_id}, {"ownership_kind", ownership_kind}, {"project_id", project_id}});
    std::string canvas_id = project_id;
    auto shared = co_await lookups::fetch_shared_canvas(*client, std::move(canvas_id));
    if (!shared) co_return std::unexpected(shared.error().to_string());
    const nlohmann::json* envelope = shared_member(*shared, "envelope");
    if (envelope == nullptr) co_return std::unexpected(std::string("the server returned no canvas for this project"));
    std::filesystem::path shared_root = *root;
    std::string shared_id = project_id;
    std::string shared_name = name;
    nlohmann::json shared_envelope = *envelope;
    auto made = co_await materialize_shared_workspace(std::move(shared_root), std::move(shared_id),
                                                      std::move(shared_name), std::move(shared_envelope));
    if (!made) co_return std::unexpected(made.error().to_string());
    const std::filesystem::path folder = *made;
    std::string marker_project = project_id;
    std::filesystem::path marker_folder = folder;
    std::string marker_team = team_id;
    auto marker = co_await collab_teams::write_legacy_canvas_share_marker(std::move(marker_folder),
                                                                          std::move(marker_project),
                                                                          std::move(marker_team));
    if (!marker) co_return std::unexpected(std::move(marker.error()));
    std::shared_ptr<state::app::AppState> open_state = state;
    std::string open_path = folder.string();
    std::optional<repo::CatalogProjectOwnership> no_owner;
    std::optional<types::project_model::ProjectId> no_expected;
    auto opened = co_await project::open_project_path_inner(*app, std::move(open_state), std::move(open_path),
                                                            std::move(no_owner), std::move(no_expected));
    if (!opened) co_return std::unexpected(opened.error().to_string());
    co_return std::move(*opened);
}

}  // namespace

Result<void> register_shared_project_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    const auto client = ipc::arg::state<server::TavikServerClient>("serverClient");
    const auto text = [](std::string_view key) { return json<std::string>(key); };
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "project_access", &project_access, ipc::arg::app("app"), client,
                           text("projectId")));
    each(ipc::bind_command(dispatcher, "fetch_shared_canvas", &fetch_shared_canvas, client, text("projectId")));
    each(ipc::bind_command(dispatcher, "team_project_grants", &team_project_grants, client, text("teamId"),
                           text("projectId")));
    each(ipc::bind_command(dispatcher, "team_set_project_grant", &team_set_project_grant, client, text("teamId"),
                           text("projectId"), text("userId"), ipc::arg::optional<std::string>("level")));
    each(ipc::bind_command(dispatcher, "team_reviews", &team_reviews, client, text("teamId"), text("projectId")));
    each(ipc::bind_command(dispatcher, "open_shared_project", &open_shared_project, ipc::arg::app("app"),
                           ipc::arg::session("state"), ipc::arg::state<server::TavikServerClient>("client"),
                           text("projectId"), text("name"), text("teamId"), text("ownershipKind")));
    each(ipc::bind_command(dispatcher, "prepare_shared_project", &prepare_shared_project, ipc::arg::app("app"),
                           client, text("projectId"), text("name"), text("teamId")));
    return each.result();
}

}  // namespace tavik::commands::collab
