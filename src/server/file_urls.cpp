#include "server/file_urls.hpp"

#include <utility>

#include "server/client.hpp"
#include "server/path_segment.hpp"
#include "server/tasks.hpp"
#include "server/tasks_codec.hpp"

namespace tavik::server {

std::expected<std::string, ServerError> file_url_route(std::string_view file_id) {
    auto segment = path_segment(file_id, "file id");
    if (!segment) return std::unexpected(std::move(segment.error()));
    return "/v0/files/" + *segment;
}

runtime::Task<std::expected<std::string, ServerError>> get_file_url_once(const TavikServerClient& client,
                                                                         std::string file_id) {
    auto route = file_url_route(file_id);
    if (!route) co_return std::unexpected(std::move(route.error()));
    std::string method = "GET";
    auto request = co_await client.user_request(std::move(method), std::move(*route));
    if (!request) co_return std::unexpected(std::move(request.error()));
    Request ready = std::move(*request);
    auto answer = co_await client.send(std::move(ready));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto decoded = parse_response<FileDownloadResponse>(*answer);
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    co_return std::move(decoded->download_url);
}

runtime::Task<std::expected<std::string, ServerError>> get_file_url(const TavikServerClient& client,
                                                                    std::string file_id) {
    const TavikServerClient* self = &client;
    auto once = [self, file_id = std::move(file_id)]() { return get_file_url_once(*self, file_id); };
    co_return co_await client.with_auth_retry(std::move(once));
}

}  // namespace tavik::server
