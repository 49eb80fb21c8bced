#include "server/sessions.hpp"
#include "utils/json/value.hpp"

#include "server/client.hpp"
#include "server/oauth_listener.hpp"
#include "server/path_segment.hpp"
#include "server/service_answer.hpp"
#include "server/teams.hpp"

namespace tavik::server::sessions {

namespace {

template <class T>
using Answer = runtime::Task<std::expected<T, ServerError>>;

std::expected<std::string, ServerError> session_path(std::string_view session_id) {
    auto segment = path_segment(session_id, "session id");
    if (!segment) return segment;
    return "/v0/sessions/" + *segment;
}

std::string project_query(std::string_view project_id) {
    return "/v0/sessions?project_id=" + oauth::urlencode(project_id);
}

// The one answer rule of these calls: 200 and a body that decodes, else
// Unauthorized for 401 and 403 (no refresh) or BadStatus.
template <class T>
std::expected<T, ServerError> read_answer(const HttpResponse& response) {
    if (response.status == 200) return decode_body<T>(response);
    if (response.status == 401 || response.status == 403) return std::unexpected(ServerError::unauthorized());
    return std::unexpected(bad_status(response));
}

template <class T>
Answer<T> send_once(const TavikServerClient& client, Request request) {
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(std::move(response.error()));
    co_return read_answer<T>(*response);
}

// The configured server with the effective bearer, sent even when that is
// empty (the server then refuses it).
Answer<Request> direct_request(const TavikServerClient& client, std::string method,
                               std::expected<std::string, ServerError> path) {
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string ready = std::move(*path);
    Request request = co_await client.request_to(std::move(method), std::move(ready));
    request.bearer = co_await client.effective_bearer();
    co_return request;
}

template <class B>
std::expected<std::string, ServerError> body_of(const B& body) {
    auto text = json::to_text(body);
    if (!text) return std::unexpected(ServerError::from_json(text.error()));
    return std::move(*text);
}

}  // namespace

Answer<SessionView> get_gen_session(const TavikServerClient& client, std::string session_id) {
    std::string method = "GET";
    auto path = session_path(session_id);
    auto request = co_await direct_request(client, std::move(method), std::move(path));
    if (!request) co_return std::unexpected(std::move(request.error()));
    Request ready = std::move(*request);
    auto answer = co_await send_once<SessionView>(client, std::move(ready));
    co_return answer;
}

Answer<SessionRecord> update_gen_session(const TavikServerClient& client, std::string session_id,
                                         SessionUpdateBody body) {
    auto text = body_of(body);
    if (!text) co_return std::unexpected(std::move(text.error()));
    std::string method = "PATCH";
    auto path = session_path(session_id);
    auto request = co_await direct_request(client, std::move(method), std::move(path));
    if (!request) co_return std::unexpected(std::move(request.error()));
    request->json_body = std::move(*text);
    Request ready = std::move(*request);
    auto answer = co_await send_once<SessionRecord>(client, std::move(ready));
    co_return answer;
}

Answer<std::vector<SessionRecord>> list_gen_sessions_with_account(const TavikServerClient& client,
                                                                  const AccountBearer& account,
                                                                  std::string project_id) {
    Request request = teams::account_request(account, "GET", project_query(project_id));
    auto answer = co_await send_once<std::vector<SessionRecord>>(client, std::move(request));
    co_return answer;
}

Answer<SessionRecord> create_gen_session_with_account(const TavikServerClient& client, const AccountBearer& account,
                                                      SessionCreateBody body) {
    auto text = body_of(body);
    if (!text) co_return std::unexpected(std::move(text.error()));
    Request request = teams::account_request(account, "POST", "/v0/sessions");
    request.json_body = std::move(*text);
    auto answer = co_await send_once<SessionRecord>(client, std::move(request));
    co_return answer;
}

Answer<std::uint32_t> delete_gen_sessions_by_project_with_account(const TavikServerClient& client,
                                                                  const AccountBearer& account,
                                                                  std::string project_id) {
    Request request = teams::account_request(account, "DELETE", project_query(project_id));
    auto answer = co_await send_once<DeletedResp>(client, std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return answer->deleted;
}

}  // namespace tavik::server::sessions

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::SessionRecord);
TAVIK_JSON_INSTANTIATE(tavik::server::SessionView);
TAVIK_JSON_INSTANTIATE(tavik::server::SessionCreateBody);
TAVIK_JSON_INSTANTIATE(tavik::server::SessionUpdateBody);
TAVIK_JSON_INSTANTIATE(tavik::server::DeletedResp);
