#include "server/agent_sessions.hpp"

#include <utility>

#include "server/agent_chat.hpp"
#include "server/client.hpp"
#include "server/path_segment.hpp"
#include "utils/json/json.hpp"

namespace tavik::server::agent {

runtime::Task<std::expected<nlohmann::json, ServerError>> agent_endpoint_call(const TavikServerClient& client,
                                                                              std::string method, std::string path,
                                                                              std::optional<std::string> body_text) {
    Request request = co_await client.request_to(std::move(method), std::move(path));
    request.bearer = co_await client.effective_bearer();
    request.json_body = std::move(body_text);
    Request ready = std::move(request);
    auto response = co_await client.send(std::move(ready));
    if (!response) co_return std::unexpected(std::move(response.error()));
    co_return decode_ok<nlohmann::json>(*response);
}

runtime::Task<std::expected<nlohmann::json, ServerError>> agent_endpoint_call_json(const TavikServerClient& client,
                                                                                   std::string method,
                                                                                   std::string path,
                                                                                   nlohmann::json body) {
    auto text = json::to_text(body);
    if (!text) co_return std::unexpected(ServerError::from_json(text.error()));
    std::optional<std::string> ready = std::move(*text);
    auto answer = co_await agent_endpoint_call(client, std::move(method), std::move(path), std::move(ready));
    co_return answer;
}

namespace {

// One request with a written body whose 200 reply is read as T.
template <class T>
runtime::Task<std::expected<T, ServerError>> agent_record_call(const TavikServerClient& client, std::string method,
                                                               std::string path, std::optional<std::string> body) {
    Request request = co_await client.request_to(std::move(method), std::move(path));
    request.bearer = co_await client.effective_bearer();
    request.json_body = std::move(body);
    Request ready = std::move(request);
    auto response = co_await client.send(std::move(ready));
    if (!response) co_return std::unexpected(std::move(response.error()));
    co_return decode_ok<T>(*response);
}

}  // namespace

runtime::Task<std::expected<AgentSession, ServerError>> create_session(const TavikServerClient& client,
                                                                       std::string project_id,
                                                                       std::optional<std::string> title) {
    CreateSessionBody body{BorrowedText{project_id}, std::nullopt};
    if (title) body.title = BorrowedText{*title};
    auto text = json::to_text(body);
    if (!text) co_return std::unexpected(ServerError::from_json(text.error()));
    std::optional<std::string> ready = std::move(*text);
    std::string method = "POST";
    std::string path = "/v0/agent/sessions";
    auto answer = co_await agent_record_call<AgentSession>(client, std::move(method), std::move(path), std::move(ready));
    co_return answer;
}

runtime::Task<std::expected<std::vector<AgentSession>, ServerError>> list_sessions(const TavikServerClient& client,
                                                                                   std::string project_id) {
    auto segment = path_segment(project_id, "project id");
    if (!segment) co_return std::unexpected(std::move(segment.error()));
    std::string method = "GET";
    std::string path = "/v0/agent/sessions/" + *segment;
    auto answer = co_await agent_record_call<std::vector<AgentSession>>(client, std::move(method), std::move(path),
                                                                        std::nullopt);
    co_return answer;
}

runtime::Task<std::expected<void, ServerError>> delete_session(const TavikServerClient& client,
                                                               std::string session_id) {
    auto segment = path_segment(session_id, "session id");
    if (!segment) co_return std::unexpected(std::move(segment.error()));
    std::string method = "DELETE";
    std::string path = "/v0/agent/sessions/" + *segment + "/delete";
    auto answer = co_await agent_endpoint_call(client, std::move(method), std::move(path), std::nullopt);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::expected<void, ServerError>{};
}

}  // namespace tavik::server::agent
