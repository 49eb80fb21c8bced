#pragma once
// A project's prompt nodes on the server, under its collaboration path.
// Every call goes through the team call (signed-in bearer, one retry after
// re-authentication on 401) and answers the server's JSON unread. Node ids
// are percent-encoded as one path segment; callers check them first.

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

// GET /v0/collab/projects/{server project}/prompt-nodes.
runtime::Task<std::expected<nlohmann::json, ServerError>> list_prompt_nodes(const TavikServerClient& client,
                                                                            std::string server_project_id);

// PATCH …/prompt-nodes/{node id} with `patch` as the body.
runtime::Task<std::expected<nlohmann::json, ServerError>> update_prompt_node(const TavikServerClient& client,
                                                                             std::string server_project_id,
                                                                             std::string node_id,
                                                                             nlohmann::json patch);

// DELETE …/prompt-nodes/{node id}.
runtime::Task<std::expected<nlohmann::json, ServerError>> delete_prompt_node(const TavikServerClient& client,
                                                                             std::string server_project_id,
                                                                             std::string node_id);

}  // namespace tavik::server::prompt_nodes
