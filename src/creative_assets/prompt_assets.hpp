#pragma once
// The prompt material of the window's project: the prompt assets the local
// repository keeps (read here, filed in My Library), and the prompt nodes
// the product server keeps for the project's server project (listed,
// changed and deleted here through the server's team call; their content
// is the server's and the page's and passes through unread).

#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "creative_assets/creative_assets.hpp"
#include "state/local_project_repository/asset_library.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::prompt_assets {

using creative_assets::App;
using creative_assets::Client;
using creative_assets::JsonAnswer;
using creative_assets::Session;

struct UpdatePromptNodeRequest {
    std::string expected_project_id;
    std::string node_id;
    nlohmann::json patch;
};

struct DeletePromptNodeRequest {
    std::string expected_project_id;
    std::string node_id;
};

// Every prompt asset of the project, most recently changed first. Holds the
// project's lifecycle lock, so it never reads during an open or a save.
runtime::Task<std::expected<std::vector<state::local_project_repository::PromptAssetRecord>, std::string>>
prompt_asset_list(App app, Session session, std::string expected_project_id);

JsonAnswer prompt_node_list(App app, Session session, Client client, std::string expected_project_id);
JsonAnswer prompt_node_update(App app, Session session, Client client, UpdatePromptNodeRequest request);
// Null on success, whatever the server answered.
runtime::Task<std::expected<void, std::string>> prompt_node_delete(App app, Session session, Client client,
                                                                   DeletePromptNodeRequest request);

}  // namespace tavik::commands::prompt_assets

template <>
struct tavik::json::Codec<tavik::commands::prompt_assets::UpdatePromptNodeRequest>
    : tavik::json::Record<tavik::commands::prompt_assets::UpdatePromptNodeRequest, "UpdatePromptNodeRequest",
                          tavik::json::strict> {
    using R = tavik::commands::prompt_assets::UpdatePromptNodeRequest;
    static constexpr auto fields = std::tuple{field<"expectedProjectId">(&R::expected_project_id),
                                              field<"nodeId">(&R::node_id), field<"patch">(&R::patch)};
};

template <>
struct tavik::json::Codec<tavik::commands::prompt_assets::DeletePromptNodeRequest>
    : tavik::json::Record<tavik::commands::prompt_assets::DeletePromptNodeRequest, "DeletePromptNodeRequest",
                          tavik::json::strict> {
    using R = tavik::commands::prompt_assets::DeletePromptNodeRequest;
    static constexpr auto fields =
        std::tuple{field<"expectedProjectId">(&R::expected_project_id), field<"nodeId">(&R::node_id)};
};

// Compiled once, in prompt_assets.cpp.
TAVIK_JSON_EXTERN(tavik::commands::prompt_assets::UpdatePromptNodeRequest);
TAVIK_JSON_EXTERN(tavik::commands::prompt_assets::DeletePromptNodeRequest);
