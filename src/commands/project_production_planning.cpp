#include "commands/project_production_planning.hpp"

#include <memory>
#include <utility>

#include "commands/project_production.hpp"
#include "commands/project_production_effect.hpp"
#include "ipc/bind.hpp"
#include "production_tracking/project_production_validation.hpp"
#include "server/client.hpp"
#include "state/project_sessions.hpp"
#include "tavik-production-contract/validation.hpp"

namespace tavik::commands::project_production_planning {

namespace {

namespace production = project_production;
namespace effect = project_production_effect;
namespace tracking = production_tracking;
using production::ProductionCommitResult;
using PlanningClient = std::shared_ptr<server::TavikServerClient>;
using PlanningSession = std::shared_ptr<state::ProjectSession>;
using PlanningTask = runtime::Task<Checked<ProductionCommitResult>>;

nlohmann::json planning_commit(const tracking::ProductionCommitKeys& keys, std::string_view kind,
                               std::string_view member, nlohmann::json value) {
    nlohmann::json operation{{"kind", std::string(kind)}, {"operation_id", keys.operation_id}};
    operation[std::string(member)] = std::move(value);
    return production::commit_body(keys.commit_id, keys.expected_revision, std::move(operation));
}

PlanningTask planning_commit_run(platform::AppHandle* app, PlanningSession session, PlanningClient client,
                                 std::string project, Checked<nlohmann::json> body) {
    if (!body) co_return std::unexpected(std::move(body.error()));
    co_return co_await production::commit_production(*app, std::move(session), *client, std::move(project),
                                                     std::move(*body), false);
}

PlanningTask project_production_playlist_create(platform::AppHandle* app, PlanningSession state,
                                                PlanningClient client, CreatePlaylistRequest request) {
    Checked<nlohmann::json> body = playlist_create_body(request);
    nlohmann::json expected = body ? (*body)["operations"][0]["playlist"] : nlohmann::json();
    std::string project = request.expected_project_id;
    auto result = co_await planning_commit_run(app, std::move(state), std::move(client), std::move(project),
                                               std::move(body));
    if (!result) co_return result;
    if (auto checked = effect::require_entity_fields(*result, "playlists", "playlist_id",
                                                     request.playlist.playlist_id, expected);
        !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    co_return result;
}

PlanningTask project_production_playlist_update(platform::AppHandle* app, PlanningSession state,
                                                PlanningClient client, UpdatePlaylistRequest request) {
    Checked<nlohmann::json> body = playlist_update_body(request);
    nlohmann::json expected = body ? (*body)["operations"][0]["patch"] : nlohmann::json();
    std::string project = request.expected_project_id;
    auto result = co_await planning_commit_run(app, std::move(state), std::move(client), std::move(project),
                                               std::move(body));
    if (!result) co_return result;
    if (auto checked = effect::require_entity_fields(*result, "playlists", "playlist_id", request.playlist_id,
                                                     expected);
        !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    co_return result;
}

PlanningTask project_production_delivery_package_create(platform::AppHandle* app, PlanningSession state,
                                                        PlanningClient client, CreateDeliveryPackageRequest request) {
    Checked<nlohmann::json> body = delivery_package_create_body(request);
    std::string project = request.expected_project_id;
    auto result = co_await planning_commit_run(app, std::move(state), std::move(client), std::move(project),
                                               std::move(body));
    if (!result) co_return result;
    const auto& package = request.delivery_package;
    effect::RequestedDeliveryPackage requested{package.delivery_package_id, package.playlist_id, package.name,
                                               package.expected_ordered_item_ids, package.expected_playlist_revision};
    if (auto checked = effect::require_delivery_effect(*result, requested); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    co_return result;
}

}  // namespace

Checked<nlohmann::json> playlist_create_body(const CreatePlaylistRequest& request) {
    if (auto ids = tracking::validate_mutation_ids(request.commit_id, request.operation_id); !ids) {
        return std::unexpected(std::move(ids.error()));
    }
    auto playlist = tracking::playlist_value(request.playlist);
    if (!playlist) return std::unexpected(std::move(playlist.error()));
    return planning_commit(request, "playlist.create", "playlist", std::move(*playlist));
}

Checked<nlohmann::json> playlist_update_body(const UpdatePlaylistRequest& request) {
    if (auto ids = tracking::validate_mutation_ids(request.commit_id, request.operation_id); !ids) {
        return std::unexpected(std::move(ids.error()));
    }
    if (auto id = production_contract::validation::safe_id(request.playlist_id, "Playlist ID"); !id) {
        return std::unexpected(std::move(id.error()));
    }
    auto patch = tracking::normalize_playlist_patch(request.patch, request.expected_field_revisions);
    if (!patch) return std::unexpected(std::move(patch.error()));
    nlohmann::json body = planning_commit(request, "playlist.update", "patch", std::move(patch->first));
    body["operations"][0]["playlist_id"] = request.playlist_id;
    body["operations"][0]["expected_field_revisions"] = std::move(patch->second);
    return body;
}

Checked<nlohmann::json> delivery_package_create_body(const CreateDeliveryPackageRequest& request) {
    if (auto ids = tracking::validate_mutation_ids(request.commit_id, request.operation_id); !ids) {
        return std::unexpected(std::move(ids.error()));
    }
    auto package = tracking::delivery_package_value(request.delivery_package);
    if (!package) return std::unexpected(std::move(package.error()));
    return planning_commit(request, "delivery_package.create", "delivery_package", std::move(*package));
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    if (auto bound = ipc::bind_command(dispatcher, "project_production_playlist_create",
                                       &project_production_playlist_create, arg::app("app"), arg::session("state"),
                                       arg::state<server::TavikServerClient>("client"),
                                       arg::json<CreatePlaylistRequest>("request"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "project_production_playlist_update",
                                       &project_production_playlist_update, arg::app("app"), arg::session("state"),
                                       arg::state<server::TavikServerClient>("client"),
                                       arg::json<UpdatePlaylistRequest>("request"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "project_production_delivery_package_create",
                             &project_production_delivery_package_create, arg::app("app"), arg::session("state"),
                             arg::state<server::TavikServerClient>("client"),
                             arg::json<CreateDeliveryPackageRequest>("request"));
}

}  // namespace tavik::commands::project_production_planning
