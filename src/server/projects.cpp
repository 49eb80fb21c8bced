#include "server/projects.hpp"
#include "utils/json/value.hpp"

#include "server/client.hpp"
#include "server/path_segment.hpp"
#include "server/teams.hpp"

namespace tavik::server {

namespace {

std::string written(const auto& body) {
    // Bodies hold texts the page or a project gave; one that is not UTF-8
    // is sent with the offending bytes replaced rather than not at all.
    auto text = json::to_text(body);
    if (text) return std::move(*text);
    auto tree = json::to_value(body);
    return tree ? tree->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : std::string("{}");
}

std::expected<std::string, ServerError> project_route(std::string_view id) {
    auto segment = path_segment(id, "project id");
    if (!segment) return segment;
    return "/v0/projects/" + *segment;
}

// One request with the ordinary bearer (effective_bearer: the API key or
// the user's token, never failing).
runtime::Task<std::expected<HttpResponse, ServerError>> send_ordinary(const TavikServerClient& client,
                                                                      std::string method, std::string path,
                                                                      std::optional<std::string> body) {
    Request request = co_await client.request_to(std::move(method), std::move(path));
    request.bearer = co_await client.effective_bearer();
    request.json_body = std::move(body);
    co_return co_await client.send(std::move(request));
}

runtime::Task<std::expected<HttpResponse, ServerError>> send_account(const TavikServerClient& client,
                                                                     const AccountBearer& account, std::string method,
                                                                     std::string path,
                                                                     std::optional<std::string> body) {
    Request request = teams::account_request(account, std::move(method), path);
    request.json_body = std::move(body);
    co_return co_await client.send(std::move(request));
}

}  // namespace

std::string encode_project_create_body(const ProjectCreateBody& body) { return written(body); }
std::string encode_project_update_body(const ProjectUpdateBody& body) { return written(body); }

std::expected<ProjectRecord, ServerError> decode_ok(const HttpResponse& response) {
    return decode_ok_as<ProjectRecord>(response);
}

bool is_path_safe_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.' || c == '~';
        if (!ok) return false;
    }
    return true;
}

runtime::Task<std::expected<std::vector<ProjectRecord>, ServerError>> TavikServerClient::list_projects() const {
    std::string method = "GET";
    std::string path = "/v0/projects";
    std::optional<std::string> none;
    auto answer = co_await send_ordinary(*this, std::move(method), std::move(path), std::move(none));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_ok_as<std::vector<ProjectRecord>>(*answer);
}

runtime::Task<std::expected<ProjectRecord, ServerError>> TavikServerClient::get_project(std::string id) const {
    auto path = project_route(id);
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string method = "GET";
    std::optional<std::string> none;
    auto answer = co_await send_ordinary(*this, std::move(method), std::move(*path), std::move(none));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_ok(*answer);
}

runtime::Task<std::expected<ProjectRecord, ServerError>> TavikServerClient::create_project(
    ProjectCreateBody body) const {
    std::string method = "POST";
    std::string path = "/v0/projects";
    std::optional<std::string> text = encode_project_create_body(body);
    auto answer = co_await send_ordinary(*this, std::move(method), std::move(path), std::move(text));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_ok(*answer);
}

runtime::Task<std::expected<ProjectRecord, ServerError>> TavikServerClient::update_project(
    std::string id, ProjectUpdateBody body) const {
    auto path = project_route(id);
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string method = "PUT";
    std::optional<std::string> text = encode_project_update_body(body);
    auto answer = co_await send_ordinary(*this, std::move(method), std::move(*path), std::move(text));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_ok(*answer);
}

runtime::Task<std::expected<void, ServerError>> TavikServerClient::delete_project(std::string id) const {
    auto path = project_route(id);
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string method = "DELETE";
    std::optional<std::string> none;
    auto answer = co_await send_ordinary(*this, std::move(method), std::move(*path), std::move(none));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status < 200 || answer->status > 299) co_return std::unexpected(bad_status(*answer));
    co_return std::expected<void, ServerError>();
}

runtime::Task<std::expected<ProjectRecord, ServerError>> TavikServerClient::get_project_with_account(
    const AccountBearer& bearer, std::string id) const {
    auto path = project_route(id);
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string method = "GET";
    std::optional<std::string> none;
    auto answer = co_await send_account(*this, bearer, std::move(method), std::move(*path), std::move(none));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_ok(*answer);
}

runtime::Task<std::expected<ProjectRecord, ServerError>> TavikServerClient::create_project_with_account(
    const AccountBearer& bearer, ProjectCreateBody body) const {
    std::string method = "POST";
    std::string path = "/v0/projects";
    std::optional<std::string> text = encode_project_create_body(body);
    auto answer = co_await send_account(*this, bearer, std::move(method), std::move(path), std::move(text));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_ok(*answer);
}

}  // namespace tavik::server

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::ProjectRecord);
TAVIK_JSON_INSTANTIATE(tavik::server::ProjectCreateBody);
TAVIK_JSON_INSTANTIATE(tavik::server::ProjectUpdateBody);
