#pragma once
// The team-side routes the page drives directly (teams and their members,
// reviews, shared projects, import proposals, the ShotGrid bridge, farm and
// model settings): each builds one path from a pattern and sends it through
// the team call with the signed-in user's bearer.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::server::team_routes {

using JsonAnswer = runtime::Task<std::expected<nlohmann::json, ServerError>>;

// `pattern` with each "{}" replaced, in order, by the next id as exactly
// one percent-encoded path segment; an id that cannot stand as a segment
// ("", ".", "..") is refused before anything is sent.
std::expected<std::string, ServerError> fill(std::string_view pattern, std::initializer_list<std::string_view> ids);

// One team call of `method` to `path` (a refused path is answered as is).
JsonAnswer call(const TavikServerClient& client, std::string method, std::expected<std::string, ServerError> path,
                std::optional<nlohmann::json> body);

}  // namespace tavik::server::team_routes
