#include "server/personal_sync_projects.hpp"
#include "utils/json/value.hpp"

#include "server/client.hpp"
#include "server/oauth_listener.hpp"
#include "server/path_segment.hpp"
#include "server/projects.hpp"
#include "server/teams.hpp"

namespace tavik::server {

namespace {

template <class T>
runtime::Task<std::expected<T, ServerError>> account_get(const TavikServerClient& client, const AccountBearer& account,
                                                         std::string path) {
    std::string method = "GET";
    Request request = teams::account_request(account, std::move(method), path);
    // A bundle holds the project's documents whole.
    request.max_body_bytes = std::size_t{64} << 20;
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_ok_as<T>(*answer);
}

}  // namespace

runtime::Task<std::expected<SyncedPersonalProjectPage, ServerError>> list_synced_personal_projects_with_account(
    const TavikServerClient& client, const AccountBearer& account, std::optional<std::string> cursor) {
    std::string path = "/v0/projects/synced";
    if (cursor) path += "?cursor=" + oauth::urlencode(*cursor);
    co_return co_await account_get<SyncedPersonalProjectPage>(client, account, std::move(path));
}

runtime::Task<std::expected<SyncedPersonalProjectBundle, ServerError>> get_synced_personal_project_with_account(
    const TavikServerClient& client, std::string project_id, const AccountBearer& account) {
    auto segment = path_segment(project_id, "project id");
    if (!segment) co_return std::unexpected(std::move(segment.error()));
    std::string path = "/v0/projects/" + *segment + "/synced";
    co_return co_await account_get<SyncedPersonalProjectBundle>(client, account, std::move(path));
}

}  // namespace tavik::server

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::SyncedPersonalProject);
TAVIK_JSON_INSTANTIATE(tavik::server::SyncedPersonalProjectPage);
TAVIK_JSON_INSTANTIATE(tavik::server::SyncedPersonalProjectBundle);
