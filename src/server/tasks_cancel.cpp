// Cancelling a task. Unlike the other task calls, a refusal other than 401
// is always BadStatus with the server's text (a 403 included).

#include "server/client.hpp"
#include "server/tasks_api.hpp"

namespace tavik::server::tasks {

Answer<void> cancel_task_once(const Client& client, std::string task_id, bool forfeit_started) {
    auto route = task_route(task_id);
    if (!route) co_return std::unexpected(std::move(route.error()));
    std::string method = "DELETE";
    std::string path = *route + (forfeit_started ? "?forfeit_started=true" : "");
    auto request = co_await client.user_request(std::move(method), std::move(path));
    if (!request) co_return std::unexpected(std::move(request.error()));
    Request ready = std::move(*request);
    auto answer = co_await client.send(std::move(ready));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status == 401) co_return std::unexpected(ServerError::not_authenticated());
    if (answer->status < 200 || answer->status > 299) co_return std::unexpected(bad_status(*answer));
    co_return std::expected<void, ServerError>();
}

Answer<void> cancel_task(const Client& client, std::string task_id, bool forfeit_started) {
    const Client* self = &client;
    auto once = [self, &task_id, forfeit_started]() { return cancel_task_once(*self, task_id, forfeit_started); };
    co_return co_await client.with_auth_retry(once);
}

}  // namespace tavik::server::tasks
