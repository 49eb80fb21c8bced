#include "server/agent_memory.hpp"

#include <utility>

#include "server/agent_session_records.hpp"
#include "server/agent_sessions.hpp"
#include "utils/form_urlencoded.hpp"

namespace tavik::server::agent {

std::string memory_list_path(const std::string& store, const std::optional<std::string>& project_id,
                             const std::optional<std::string>& query) {
    const utils::FormPairs pairs{{"store", store},
                                 {"project_id", project_id.value_or(std::string())},
                                 {"query", query.value_or(std::string())}};
    return "/v0/agent/memory?" + utils::form_urlencode(pairs);
}

runtime::Task<std::expected<nlohmann::json, ServerError>> list_memory(const TavikServerClient& client,
                                                                      std::string store,
                                                                      std::optional<std::string> project_id,
                                                                      std::optional<std::string> query) {
    std::string method = "GET";
    std::string path = memory_list_path(store, project_id, query);
    auto answer = co_await agent_endpoint_call(client, std::move(method), std::move(path), std::nullopt);
    co_return answer;
}

runtime::Task<std::expected<nlohmann::json, ServerError>> write_memory(const TavikServerClient& client,
                                                                       MemoryWrite write) {
    const std::string no_project;
    const MemoryWriteBody body{BorrowedText{write.store},
                               BorrowedText{write.project_id ? std::string_view(*write.project_id) : no_project},
                               BorrowedText{write.key},
                               BorrowedText{write.content},
                               write.expected_revision,
                               write.remove.value_or(false)};
    auto text = json::to_text(body);
    if (!text) co_return std::unexpected(ServerError::from_json(text.error()));
    std::optional<std::string> body_text = std::move(*text);
    std::string method = "PUT";
    std::string path = "/v0/agent/memory";
    auto answer = co_await agent_endpoint_call(client, std::move(method), std::move(path), std::move(body_text));
    co_return answer;
}

}  // namespace tavik::server::agent
