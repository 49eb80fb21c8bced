#include "server/client.hpp"

#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "server/client_state.hpp"

namespace tavik::server {

namespace {

runtime::Task<std::expected<HttpResponse, ServerError>> send_simple(const HttpClient* http, std::string method,
                                                            std::string url, std::string token,
                                                            std::optional<std::string> body) {
    auto work = [http, method = std::move(method), url = std::move(url), token = std::move(token),
                 body = std::move(body)]() -> std::expected<HttpResponse, std::string> {
        if (method == "GET") return http->get(url, token);
        return http->post_json(url, token, body.value_or("{}"));
    };
    auto answer = co_await runtime::spawn_blocking(std::move(work));
    if (!answer) co_return std::unexpected(ServerError::network(answer.error()));
    co_return std::move(*answer);
}

}  // namespace

runtime::Task<std::expected<ProjectRecord, ServerError>> TavikServerClient::get_project_with_account(
    const AccountBearer& bearer, std::string id) const {
    // The id may come from a project file: it must not reach another path.
    if (!is_path_safe_id(id)) co_return std::unexpected(ServerError::invalid_url("unacceptable project id"));
    // Named locals, not temporaries, across the co_await: GCC 12 destroys
    // some temporaries of an awaited full-expression twice.
    std::string method = "GET";
    std::string url = bearer.base_url + "/v0/projects/" + id;
    std::string token = bearer.access_token;
    std::optional<std::string> none;
    auto answer = co_await send_simple(&shared_->http, std::move(method), std::move(url), std::move(token), std::move(none));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_ok(*answer);
}

runtime::Task<std::expected<ProjectRecord, ServerError>> TavikServerClient::create_project_with_account(
    const AccountBearer& bearer, ProjectCreateBody body) const {
    std::string method = "POST";
    std::string url = bearer.base_url + "/v0/projects";
    std::string token = bearer.access_token;
    std::optional<std::string> text = encode_project_create_body(body);
    auto answer = co_await send_simple(&shared_->http, std::move(method), std::move(url), std::move(token), std::move(text));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_ok(*answer);
}

runtime::Task<std::expected<nlohmann::json, ServerError>> TavikServerClient::team_api(
    std::string method, std::string path, std::optional<nlohmann::json> body) const {
    if (method != "GET" && method != "POST") co_return std::unexpected(ServerError::refused("unsupported method " + method));
    if (path.rfind("/v0/", 0) != 0) co_return std::unexpected(ServerError::invalid_url("path must begin with /v0/"));
    std::string token = access_token_snapshot().value_or(std::string());
    if (token.empty()) co_return std::unexpected(ServerError::not_authenticated());
    const ServerConfig config = co_await config_snapshot();
    const std::string base = config.normalized_base();
    std::optional<std::string> text;
    if (body) text = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string url = base + path;
    auto answer = co_await send_simple(&shared_->http, std::move(method), std::move(url), std::move(token), std::move(text));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // There is no session refresh to retry with yet: a 401 ends the call.
    if (answer->status == 401) co_return std::unexpected(ServerError::not_authenticated());
    if (answer->status == 403) co_return std::unexpected(ServerError::forbidden(answer->body));
    if (answer->status < 200 || answer->status > 299) {
        co_return std::unexpected(ServerError::bad_status(static_cast<std::uint16_t>(answer->status), answer->body));
    }
    if (answer->body.empty()) co_return nlohmann::json();
    auto value = nlohmann::json::parse(answer->body, nullptr, false);
    if (value.is_discarded()) co_return std::unexpected(ServerError::network("error decoding response body"));
    co_return value;
}

runtime::Task<std::expected<nlohmann::json, ServerError>> TavikServerClient::team_api_with_account(
    const AccountBearer& bearer, std::string method, std::string path, std::optional<nlohmann::json> body) const {
    if (method != "GET" && method != "POST" && method != "DELETE") {
        co_return std::unexpected(ServerError::refused("unsupported method " + method));
    }
    if (path.rfind("/v0/", 0) != 0) co_return std::unexpected(ServerError::invalid_url("path must begin with /v0/"));
    if (bearer.access_token.empty()) co_return std::unexpected(ServerError::not_authenticated());
    Request request;
    request.method = std::move(method);
    request.url = bearer.base_url + path;
    request.bearer = bearer.access_token;
    request.timeout = std::chrono::seconds(60);
    if (body) {
        request.json_body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else if (request.method == "POST") {
        request.json_body = "{}";
    }
    auto answer = co_await send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status == 401) co_return std::unexpected(ServerError::not_authenticated());
    if (answer->status < 200 || answer->status > 299) {
        co_return std::unexpected(ServerError::bad_status(static_cast<std::uint16_t>(answer->status), answer->body));
    }
    if (answer->body.empty()) co_return nlohmann::json();
    auto value = nlohmann::json::parse(answer->body, nullptr, false);
    if (value.is_discarded()) co_return std::unexpected(ServerError::serialization("error decoding response body"));
    co_return value;
}

runtime::Task<std::expected<TeamProjectSyncBinding, ServerError>>
TavikServerClient::verify_team_project_sync_binding_with_account(const AccountBearer& bearer,
                                                                 std::string project_id) const {
    if (!is_path_safe_id(project_id)) co_return std::unexpected(ServerError::invalid_url("unacceptable project id"));
    std::string method = "GET";
    std::string path = "/v0/collab/projects/" + project_id + "/sync-binding";
    std::optional<nlohmann::json> none;
    auto answer = co_await team_api_with_account(bearer, std::move(method), std::move(path), std::move(none));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_team_project_sync_binding(*answer);
}

runtime::Task<std::expected<nlohmann::json, ServerError>> TavikServerClient::get_project_workspace_revision(
    std::string project_id, std::string workspace_id, std::uint64_t revision) const {
    if (!is_path_safe_id(project_id) || !is_path_safe_id(workspace_id)) {
        co_return std::unexpected(ServerError::invalid_url("unacceptable project or workspace id"));
    }
    std::string method = "GET";
    std::string path = "/v0/collab/projects/" + project_id + "/workspaces/" + workspace_id + "/history/" +
                       std::to_string(revision);
    std::optional<nlohmann::json> none;
    co_return co_await team_api(std::move(method), std::move(path), std::move(none));
}

}  // namespace tavik::server
