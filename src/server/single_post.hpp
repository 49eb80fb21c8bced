#pragma once
// The frame of the prompt and media services (overlay split, prompt
// enhancement, overlay placement): one POST of a JSON body with the
// effective bearer and a 30-second limit, no retry. 200 is the only
// success; 401 Unauthorized, 403 Forbidden with the body, anything else
// BadStatus. A 200 body that does not decode is the serialization kind.

#include <expected>
#include <string>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"

namespace tavik::server {

class TavikServerClient;

// The body of the 200 answer, or the mapped refusal.
runtime::Task<std::expected<std::string, ServerError>> post_single(const TavikServerClient& client, std::string path,
                                                                   std::string json_body);

template <class T>
std::expected<T, ServerError> decode_single(const std::string& body) {
    auto result = json::from_text<T>(body);
    if (!result) return std::unexpected(ServerError::serialization("error decoding response body: " + result.error().to_string()));
    return std::move(*result);
}

}  // namespace tavik::server
