#include "server/single_post.hpp"

#include <chrono>

#include "server/client.hpp"

namespace tavik::server {

runtime::Task<std::expected<std::string, ServerError>> post_single(const TavikServerClient& client, std::string path,
                                                                   std::string json_body) {
    std::string method = "POST";
    Request request = co_await client.request_to(std::move(method), std::move(path));
    request.bearer = co_await client.effective_bearer();
    request.timeout = std::chrono::seconds(30);
    request.json_body = std::move(json_body);
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(std::move(response.error()));
    switch (response->status) {
        case 200: co_return std::move(response->body);
        case 401: co_return std::unexpected(ServerError::unauthorized());
        case 403: co_return std::unexpected(ServerError::forbidden(response->body));
        default: co_return std::unexpected(bad_status(*response));
    }
}

}  // namespace tavik::server
