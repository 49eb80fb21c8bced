#pragma once
// The reply rule of the hosted agent's endpoints for a request answered
// with a created resource: `decode_ok` (server/agent_chat.hpp) with 201
// accepted as well as 200. One attempt, no re-authentication: 401 and 403
// are Unauthorized, any other status BadStatus with the body text.

#include <expected>

#include "server/agent_chat.hpp"
#include "server/http_client.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"

namespace tavik::server::agent {

template <class T>
std::expected<T, ServerError> decode_created(const HttpResponse& response) {
    if (response.status == 401 || response.status == 403) return std::unexpected(ServerError::unauthorized());
    if (response.status != 200 && response.status != 201) return std::unexpected(bad_status(response));
    auto decoded = json::from_text<T>(response.body);
    if (!decoded) return std::unexpected(ServerError::decoding());
    return std::move(*decoded);
}

}  // namespace tavik::server::agent
