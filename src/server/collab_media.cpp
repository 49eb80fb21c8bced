#include "server/collab_media.hpp"
#include "utils/json/value.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "server/client.hpp"
#include "server/oauth_listener.hpp"
#include "server/path_segment.hpp"
#include "server/tasks.hpp"

namespace tavik::server::collab_media {

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

ServerError error_of(const HttpResponse& answer) {
    if (answer.status == 401) return ServerError::not_authenticated();
    return server_error_from_status(static_cast<std::uint16_t>(answer.status), answer.body);
}

// One request with the user bearer whose answer's body is not read beyond
// the status: a blank bearer fails before anything is sent.
runtime::Task<std::expected<void, ServerError>> send_edit(const TavikServerClient& client, std::string method,
                                                          std::string route, std::optional<std::string> body) {
    auto request = co_await client.user_request(std::move(method), std::move(route));
    if (!request) co_return std::unexpected(std::move(request.error()));
    request->json_body = std::move(body);
    Request ready = std::move(*request);
    auto answer = co_await client.send(std::move(ready));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (!is_success(answer->status)) co_return std::unexpected(error_of(*answer));
    co_return std::expected<void, ServerError>{};
}

}  // namespace

std::expected<std::string, ServerError> media_route(std::string_view project_id, std::string_view suffix) {
    auto segment = path_segment(project_id, "project id");
    if (!segment) return segment;
    return "/v0/collab/projects/" + *segment + "/media" + std::string(suffix);
}

runtime::Task<std::expected<MediaListResponse, ServerError>> collab_media_get_once(const TavikServerClient& client,
                                                                                    std::string route) {
    std::string method = "GET";
    auto request = co_await client.user_request(std::move(method), std::move(route));
    if (!request) co_return std::unexpected(std::move(request.error()));
    // An index of many thousand files is larger than the REST default.
    request->max_body_bytes = std::size_t{64} << 20;
    Request ready = std::move(*request);
    auto answer = co_await client.send(std::move(ready));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (!is_success(answer->status)) co_return std::unexpected(error_of(*answer));
    auto listing = json::from_text<MediaListResponse>(answer->body);
    if (!listing) co_return std::unexpected(ServerError::decoding());
    co_return std::move(*listing);
}

runtime::Task<std::expected<MediaListResponse, ServerError>> collab_media_get(const TavikServerClient& client,
                                                                               std::string route) {
    auto once = [&client, route = std::move(route)]() { return collab_media_get_once(client, route); };
    co_return co_await client.with_auth_retry(std::move(once));
}

runtime::Task<std::expected<std::vector<MediaEntry>, ServerError>> list_collab_media(
    const TavikServerClient& client, std::string project_id) {
    auto checked = media_route(project_id);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    std::string route = *checked;
    auto listing = co_await collab_media_get(client, std::move(route));
    if (!listing) co_return std::unexpected(std::move(listing.error()));
    co_return std::move(listing->media);
}

runtime::Task<std::expected<void, ServerError>> collab_media_move_once(const TavikServerClient& client,
                                                                       std::string route, std::string rel_path) {
    std::optional<std::string> body = nlohmann::json{{"rel_path", std::move(rel_path)}}.dump();
    std::string method = "POST";
    co_return co_await send_edit(client, std::move(method), std::move(route), std::move(body));
}

runtime::Task<std::expected<void, ServerError>> collab_media_move(const TavikServerClient& client, std::string route,
                                                                  std::string rel_path) {
    auto once = [&client, route = std::move(route), rel_path = std::move(rel_path)]() {
        return collab_media_move_once(client, route, rel_path);
    };
    co_return co_await client.with_auth_retry(std::move(once));
}

runtime::Task<std::expected<void, ServerError>> trash_collab_media(const TavikServerClient& client,
                                                                   std::string project_id, std::string rel_path) {
    auto checked = media_route(project_id, "/trash");
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    std::string route = *checked;
    co_return co_await collab_media_move(client, std::move(route), std::move(rel_path));
}

runtime::Task<std::expected<void, ServerError>> restore_collab_media(const TavikServerClient& client,
                                                                     std::string project_id, std::string rel_path) {
    auto checked = media_route(project_id, "/restore");
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    std::string route = *checked;
    co_return co_await collab_media_move(client, std::move(route), std::move(rel_path));
}

runtime::Task<std::expected<void, ServerError>> collab_media_rekey_once(const TavikServerClient& client,
                                                                        std::string project_id, std::string from,
                                                                        std::string to) {
    std::optional<std::string> body =
        nlohmann::json{{"from_rel_path", std::move(from)}, {"to_rel_path", std::move(to)}}.dump();
    std::string method = "POST";
    auto checked = media_route(project_id, "/rekey");
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    std::string route = *checked;
    co_return co_await send_edit(client, std::move(method), std::move(route), std::move(body));
}

runtime::Task<std::expected<void, ServerError>> rekey_collab_media(const TavikServerClient& client,
                                                                   std::string project_id, std::string from,
                                                                   std::string to) {
    auto once = [&client, project_id = std::move(project_id), from = std::move(from), to = std::move(to)]() {
        return collab_media_rekey_once(client, project_id, from, to);
    };
    co_return co_await client.with_auth_retry(std::move(once));
}

runtime::Task<std::expected<void, ServerError>> collab_media_purge_once(const TavikServerClient& client,
                                                                        std::string project_id,
                                                                        std::string rel_path) {
    auto checked = media_route(project_id);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    std::string route = *checked + "?rel_path=" + oauth::urlencode(rel_path);
    std::string method = "DELETE";
    std::optional<std::string> no_body;
    co_return co_await send_edit(client, std::move(method), std::move(route), std::move(no_body));
}

runtime::Task<std::expected<void, ServerError>> purge_collab_media(const TavikServerClient& client,
                                                                   std::string project_id, std::string rel_path) {
    auto once = [&client, project_id = std::move(project_id), rel_path = std::move(rel_path)]() {
        return collab_media_purge_once(client, project_id, rel_path);
    };
    co_return co_await client.with_auth_retry(std::move(once));
}

runtime::Task<std::expected<std::vector<MediaEntry>, ServerError>> list_trashed_collab_media(
    const TavikServerClient& client, std::string project_id) {
    auto checked = media_route(project_id, "/trash");
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    std::string route = *checked;
    auto listing = co_await collab_media_get(client, std::move(route));
    if (!listing) co_return std::unexpected(std::move(listing.error()));
    co_return std::move(listing->media);
}

runtime::Task<std::expected<void, ServerError>> collab_media_bind_once(const TavikServerClient& client,
                                                                       std::string route, std::string rel_path,
                                                                       std::string s3_key, std::uint64_t size,
                                                                       std::string content_hash) {
    std::optional<std::string> body = nlohmann::json{{"content_hash", std::move(content_hash)},
                                                     {"rel_path", std::move(rel_path)},
                                                     {"s3_key", std::move(s3_key)},
                                                     {"size", size}}
                                          .dump();
    std::string method = "POST";
    co_return co_await send_edit(client, std::move(method), std::move(route), std::move(body));
}

runtime::Task<std::expected<void, ServerError>> bind_collab_media(const TavikServerClient& client,
                                                                  std::string project_id, std::string rel_path,
                                                                  std::string s3_key, std::uint64_t size,
                                                                  std::string content_hash) {
    auto checked = media_route(project_id, "/bind");
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    auto once = [&client, route = std::move(*checked), rel_path = std::move(rel_path),
                 s3_key = std::move(s3_key), size, content_hash = std::move(content_hash)]() {
        return collab_media_bind_once(client, route, rel_path, s3_key, size, content_hash);
    };
    co_return co_await client.with_auth_retry(std::move(once));
}

runtime::Task<std::expected<void, ServerError>> bind_collab_media_task(const TavikServerClient& client,
                                                                       std::string project_id, std::string task_id,
                                                                       std::string rel_path,
                                                                       std::string content_hash) {
    auto checked = media_route(project_id, "/bind-task");
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    auto once = [&client, route = std::move(*checked), task_id = std::move(task_id),
                 rel_path = std::move(rel_path), content_hash = std::move(content_hash)]() {
        std::optional<std::string> body = nlohmann::json{
            {"content_hash", content_hash}, {"rel_path", rel_path}, {"task_id", task_id}}.dump();
        std::string method = "POST";
        std::string path = route;
        return send_edit(client, std::move(method), std::move(path), std::move(body));
    };
    co_return co_await client.with_auth_retry(std::move(once));
}

}  // namespace tavik::server::collab_media

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::collab_media::MediaEntry);
TAVIK_JSON_INSTANTIATE(tavik::server::collab_media::MediaListResponse);
