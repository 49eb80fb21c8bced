#include "creative_assets/prompt_assets.hpp"

#include "creative_assets/context.hpp"
#include "tavik-production-contract/validation.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "server/client.hpp"
#include "server/prompt_nodes.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::prompt_assets {

namespace {

namespace tracking = production_tracking;
namespace lpr = state::local_project_repository;
namespace nodes = ::tavik::server::prompt_nodes;

std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

struct NodeTarget {
    tracking::ProjectId project;
    std::string server_project_id;
};

// The node id checked before anything else, then the window's project and
// its server project.
runtime::Task<std::expected<NodeTarget, std::string>> node_target(App app, Session session, Client client,
                                                                  std::string expected_project_id,
                                                                  const std::string& node_id) {
    if (auto checked = production_contract::validation::safe_id(node_id, "prompt node ID"); !checked) {
        co_return fail(std::move(checked.error()));
    }
    auto project = co_await tracking::require_active_project(session, std::move(expected_project_id));
    if (!project) co_return fail(std::move(project.error()));
    auto server_id = co_await creative_assets::resolve_server_project_id(app, session, client, *project);
    if (!server_id) co_return fail(std::move(server_id.error()));
    co_return NodeTarget{*project, std::move(*server_id)};
}

}  // namespace

runtime::Task<std::expected<std::vector<lpr::PromptAssetRecord>, std::string>> prompt_asset_list(
    App app, Session session, std::string expected_project_id) {
    auto guard = co_await session->state().project.lifecycle->lock();
    auto project = co_await tracking::require_active_project(session, std::move(expected_project_id));
    if (!project) co_return fail(std::move(project.error()));
    auto repository = project_workspaces_repository::project_repository(*app);
    if (!repository) co_return fail(std::move(repository.error()));
    auto prompts = lpr::list_prompt_assets(**repository, *project);
    if (!prompts) co_return fail(prompts.error().to_string());
    auto same = co_await tracking::require_same_active_project(session, *project);
    if (!same) co_return fail(std::move(same.error()));
    co_return std::move(*prompts);
}

JsonAnswer prompt_node_list(App app, Session session, Client client, std::string expected_project_id) {
    auto project = co_await tracking::require_active_project(session, std::move(expected_project_id));
    if (!project) co_return fail(std::move(project.error()));
    auto server_id = co_await creative_assets::resolve_server_project_id(app, session, client, *project);
    if (!server_id) co_return fail(std::move(server_id.error()));
    std::string id = std::move(*server_id);
    auto listed = co_await nodes::list_prompt_nodes(*client, std::move(id));
    if (!listed) co_return fail(listed.error().to_string());
    auto same = co_await tracking::require_same_active_project(session, *project);
    if (!same) co_return fail(std::move(same.error()));
    co_return std::move(*listed);
}

JsonAnswer prompt_node_update(App app, Session session, Client client, UpdatePromptNodeRequest request) {
    auto target = co_await node_target(app, session, client, std::move(request.expected_project_id),
                                       request.node_id);
    if (!target) co_return fail(std::move(target.error()));
    const tracking::ProjectId project = target->project;
    std::string id = std::move(target->server_project_id);
    auto updated =
        co_await nodes::update_prompt_node(*client, std::move(id), std::move(request.node_id), std::move(request.patch));
    if (!updated) co_return fail(updated.error().to_string());
    // A change the server made stays made when the window moved on.
    auto same = co_await tracking::require_same_active_project(session, project);
    if (!same) co_return fail(std::move(same.error()));
    co_return std::move(*updated);
}

runtime::Task<std::expected<void, std::string>> prompt_node_delete(App app, Session session, Client client,
                                                                   DeletePromptNodeRequest request) {
    auto target = co_await node_target(app, session, client, std::move(request.expected_project_id),
                                       request.node_id);
    if (!target) co_return fail(std::move(target.error()));
    const tracking::ProjectId project = target->project;
    std::string id = std::move(target->server_project_id);
    auto deleted = co_await nodes::delete_prompt_node(*client, std::move(id), std::move(request.node_id));
    if (!deleted) co_return fail(deleted.error().to_string());
    auto same = co_await tracking::require_same_active_project(session, project);
    if (!same) co_return fail(std::move(same.error()));
    co_return std::expected<void, std::string>{};
}

}  // namespace tavik::commands::prompt_assets

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::prompt_assets::UpdatePromptNodeRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::prompt_assets::DeletePromptNodeRequest);
