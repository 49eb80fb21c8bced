#pragma once
// The page's prompt-asset commands: creating, listing, changing and
// deleting the window's project's prompt nodes on the server, and listing
// its local prompt assets (bodies in creative_assets/prompt_assets.hpp).

#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::prompt_assets {

struct CreatePromptNodeRequest {
    std::string expected_project_id;
    nlohmann::json node;
};

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::prompt_assets

template <>
struct tavik::json::Codec<tavik::commands::prompt_assets::CreatePromptNodeRequest>
    : tavik::json::Record<tavik::commands::prompt_assets::CreatePromptNodeRequest, "CreatePromptNodeRequest",
                          tavik::json::strict> {
    using R = tavik::commands::prompt_assets::CreatePromptNodeRequest;
    static constexpr auto fields =
        std::tuple{field<"expectedProjectId">(&R::expected_project_id), field<"node">(&R::node)};
};

// Compiled once, in prompt_assets.cpp.
TAVIK_JSON_EXTERN(tavik::commands::prompt_assets::CreatePromptNodeRequest);
