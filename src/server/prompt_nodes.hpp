#pragma once
// A project's prompt nodes on the server, under its collaboration path.

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::server::prompt_nodes {

// POST /v0/collab/projects/{server project}/prompt-nodes with `node` as the
// body, through the team call.
runtime::Task<std::expected<nlohmann::json, ServerError>> create_prompt_node(const TavikServerClient& client,
                                                                             std::string server_project_id,
                                                                             nlohmann::json node);

}  // namespace tavik::server::prompt_nodes
