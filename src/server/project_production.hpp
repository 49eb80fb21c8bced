#pragma once
// A team project's production board on the product server, below
// /v0/collab/projects/{project}/production. Reads and direct commits act for
// the signed-in user and name the contract revisions this client speaks; the
// replay of edits kept on the device acts with the flush's captured bearer
// and names the revisions those edits were made under. Answers are the
// server's JSON unchanged; the callers read and check them.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::server::project_production {

using Json = runtime::Task<std::expected<nlohmann::json, ServerError>>;

inline constexpr std::string_view kDirectQuery =
    "note_contract=1&note_attachment_contract=2&note_agent_contract=1&result_version_contract=2";
inline constexpr std::string_view kReplayQuery = "note_contract=1&note_attachment_contract=1&note_agent_contract=1";

// GET the board.
Json get_board(const TavikServerClient& client, std::string project_id);
// POST a commit body to "commits", or to "reviews" when `review`.
Json commit(const TavikServerClient& client, std::string project_id, nlohmann::json body, bool review);

// POST reviewed import rows to "imports/apply"; sent online only, never replayed.
Json import_apply(const TavikServerClient& client, std::string project_id, nlohmann::json body);
// GET one page of the activity log; `query` may be empty (no "?" then).
Json list_activity(const TavikServerClient& client, std::string project_id, std::string query);

Json get_board_with_account(const TavikServerClient& client, const AccountBearer& account, std::string project_id);
Json commit_with_account(const TavikServerClient& client, const AccountBearer& account, std::string project_id,
                         nlohmann::json body, bool review);

}  // namespace tavik::server::project_production
