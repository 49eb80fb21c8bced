#include "commands/prompt_assets/prompt_assets.hpp"
#include "utils/json/value.hpp"

#include <expected>
#include <memory>

#include "creative_assets/context.hpp"
#include "creative_assets/prompt_assets.hpp"
#include "production_tracking/active_project.hpp"
#include "ipc/bind.hpp"
#include "server/client.hpp"
#include "server/prompt_nodes.hpp"

namespace tavik::commands::prompt_assets {

namespace {

namespace tracking = production_tracking;

runtime::Task<std::expected<nlohmann::json, std::string>> prompt_node_create(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, CreatePromptNodeRequest request) {
    auto project = co_await tracking::require_active_project(session, std::move(request.expected_project_id));
    if (!project) co_return std::unexpected(std::move(project.error()));
    auto server_id = co_await creative_assets::resolve_server_project_id(app, session, client, *project);
    if (!server_id) co_return std::unexpected(std::move(server_id.error()));
    std::string id = std::move(*server_id);
    auto created = co_await server::prompt_nodes::create_prompt_node(*client, std::move(id), std::move(request.node));
    if (!created) co_return std::unexpected(created.error().to_string());
    // The node stays on the server even when the window moved on meanwhile.
    auto same = co_await tracking::require_same_active_project(session, *project);
    if (!same) co_return std::unexpected(std::move(same.error()));
    co_return std::move(*created);
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    const auto app = ipc::arg::app("app");
    const auto session = ipc::arg::session("state");
    const auto client = ipc::arg::state<server::TavikServerClient>("serverClient");
    if (auto bound = ipc::bind_command(dispatcher, "prompt_node_create", &prompt_node_create, app, session, client,
                                       json<CreatePromptNodeRequest>("request"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "prompt_asset_list", &prompt_asset_list, app, session,
                                       json<std::string>("expectedProjectId"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "prompt_node_list", &prompt_node_list, app, session, client,
                                       json<std::string>("expectedProjectId"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "prompt_node_update", &prompt_node_update, app, session, client,
                                       json<UpdatePromptNodeRequest>("request"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "prompt_node_delete", &prompt_node_delete, app, session, client,
                             json<DeletePromptNodeRequest>("request"));
}

}  // namespace tavik::commands::prompt_assets

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::prompt_assets::CreatePromptNodeRequest);
