#pragma once
// What a team project looks like on the collaboration endpoints: its team
// access, its shared canvas (envelope checked), its members, and the
// bootstrap of a project the captured account owns. The answers are the
// server's JSON; the project id is one encoded path segment.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::server::project_lookups {

using Json = runtime::Task<std::expected<nlohmann::json, ServerError>>;

Json project_access(const TavikServerClient& client, std::string project_id);
// The answer with its "envelope" replaced by the empty canvas when it is
// not a supported one; an answer that is no object becomes {"envelope": empty}.
Json fetch_shared_canvas(const TavikServerClient& client, std::string project_id);
Json list_project_members(const TavikServerClient& client, std::string project_id);
Json fetch_owned_project_bootstrap_with_account(const TavikServerClient& client, const AccountBearer& account,
                                                std::string project_id);

// The reshaping of a canvas answer.
nlohmann::json with_checked_envelope(nlohmann::json answer);

}  // namespace tavik::server::project_lookups
