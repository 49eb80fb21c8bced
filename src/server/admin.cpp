#include "server/admin.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "server/client.hpp"

namespace tavik::server {

runtime::Task<std::expected<std::string, ServerError>> get_admin_dashboard_data(const TavikServerClient& client) {
    std::string method = "GET";
    std::string path = "/v0/admin/dashboard/data";
    Request request = co_await client.request_to(std::move(method), std::move(path));
    request.bearer = co_await client.effective_bearer();
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status == 401 || answer->status == 403) co_return std::unexpected(ServerError::unauthorized());
    if (answer->status != 200) co_return std::unexpected(bad_status(*answer));
    if (!nlohmann::json::accept(answer->body)) co_return std::unexpected(ServerError::decoding());
    co_return std::move(answer->body);
}

}  // namespace tavik::server
