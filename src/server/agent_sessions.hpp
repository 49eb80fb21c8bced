#pragma once
// The hosted agent's chat sessions on the product server: create one for a
// project, list a project's sessions, delete one. The history read is
// get_session_history (server/agent_history.hpp).
//
// Every call of the hosted agent's endpoints goes out once with the
// ordinary bearer and is judged by decode_ok: a 401 or 403 is reported as
// unauthorized, without a token refresh and a second attempt.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/agent_session_records.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::server::agent {

// One request of `method` to the configured server's `path` (segments
// already encoded), with `body_text` as its JSON body when there is one;
// the 200 reply read as a JSON value of any shape (an empty body does not
// decode).
runtime::Task<std::expected<nlohmann::json, ServerError>> agent_endpoint_call(const TavikServerClient& client,
                                                                              std::string method, std::string path,
                                                                              std::optional<std::string> body_text);
// The same with a JSON value written compactly by the JSON layer (its keys
// in ascending order).
runtime::Task<std::expected<nlohmann::json, ServerError>> agent_endpoint_call_json(const TavikServerClient& client,
                                                                                   std::string method,
                                                                                   std::string path,
                                                                                   nlohmann::json body);

// The body is {"project_id"[, "title"]}: the title key only when a title
// is given (an empty one included).
runtime::Task<std::expected<AgentSession, ServerError>> create_session(const TavikServerClient& client,
                                                                       std::string project_id,
                                                                       std::optional<std::string> title);
// The project's sessions, in the server's order.
runtime::Task<std::expected<std::vector<AgentSession>, ServerError>> list_sessions(const TavikServerClient& client,
                                                                                   std::string project_id);
// DELETE …/sessions/{id}/delete; the 200 reply must still be JSON.
runtime::Task<std::expected<void, ServerError>> delete_session(const TavikServerClient& client,
                                                               std::string session_id);

}  // namespace tavik::server::agent
