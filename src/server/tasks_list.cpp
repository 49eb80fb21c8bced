// Listing the tasks of result slots.

#include "server/client.hpp"
#include "server/oauth_listener.hpp"
#include "server/tasks_api.hpp"
#include "server/tasks_codec.hpp"

namespace tavik::server::tasks {

std::string list_tasks_path(std::uint32_t limit, const std::optional<std::vector<std::string>>& graph_result_ids) {
    std::string path = "/v0/tasks?limit=" + std::to_string(limit) + "&category=generation";
    if (graph_result_ids) {
        std::string joined;
        for (std::size_t i = 0; i < graph_result_ids->size(); ++i) {
            if (i != 0) joined += ",";
            joined += (*graph_result_ids)[i];
        }
        path += "&graph_result_ids=" + oauth::urlencode(joined);
    }
    return path;
}

Answer<std::vector<TaskRecord>> list_tasks_once(const Client& client, std::uint32_t limit,
                                                std::optional<std::vector<std::string>> graph_result_ids) {
    std::string method = "GET";
    std::string path = list_tasks_path(limit, graph_result_ids);
    auto request = co_await client.user_request(std::move(method), std::move(path));
    if (!request) co_return std::unexpected(std::move(request.error()));
    Request ready = std::move(*request);
    auto answer = co_await client.send(std::move(ready));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return parse_response<std::vector<TaskRecord>>(*answer);
}

Answer<std::vector<TaskRecord>> list_tasks_for_result_slots(const Client& client, std::uint32_t limit,
                                                            std::optional<std::vector<std::string>> graph_result_ids) {
    const Client* self = &client;
    auto once = [self, limit, &graph_result_ids]() { return list_tasks_once(*self, limit, graph_result_ids); };
    co_return co_await client.with_auth_retry(once);
}

}  // namespace tavik::server::tasks
