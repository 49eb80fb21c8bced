#include "server/overlay_split.hpp"

#include <chrono>

#include "server/client.hpp"

namespace tavik::server {

runtime::Task<std::expected<OverlaySplitResult, ServerError>> overlay_split(const TavikServerClient& client,
                                                                           OverlaySplitRequest split) {
    auto body = json::to_text(split);
    if (!body) co_return std::unexpected(ServerError::serialization(body.error().to_string()));
    std::string method = "POST";
    std::string path = "/v0/prompt/overlay-split";
    Request request = co_await client.request_to(std::move(method), std::move(path));
    request.bearer = co_await client.effective_bearer();
    request.timeout = std::chrono::seconds(30);
    request.json_body = std::move(*body);
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(std::move(response.error()));
    switch (response->status) {
        case 200: {
            auto result = json::from_text<OverlaySplitResult>(response->body);
            if (!result) {
                co_return std::unexpected(
                    ServerError::serialization("error decoding response body: " + result.error().to_string()));
            }
            co_return std::move(*result);
        }
        case 401: co_return std::unexpected(ServerError::unauthorized());
        case 403: co_return std::unexpected(ServerError::forbidden(response->body));
        default:
            co_return std::unexpected(ServerError::bad_status(static_cast<std::uint16_t>(response->status), response->body));
    }
}

}  // namespace tavik::server
