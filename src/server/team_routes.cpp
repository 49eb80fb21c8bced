#include "server/team_routes.hpp"

#include <nlohmann/json.hpp>

#include "server/client.hpp"
#include "server/path_segment.hpp"

namespace tavik::server::team_routes {

std::expected<std::string, ServerError> fill(std::string_view pattern, std::initializer_list<std::string_view> ids) {
    std::string path;
    auto next = ids.begin();
    for (std::size_t at = 0; at < pattern.size();) {
        const auto hole = pattern.find("{}", at);
        path.append(pattern.substr(at, hole == std::string_view::npos ? std::string_view::npos : hole - at));
        if (hole == std::string_view::npos) break;
        // A pattern with more holes than ids is a programming error.
        if (next == ids.end()) return std::unexpected(ServerError::refused("route is missing an id"));
        auto segment = path_segment(*next++);
        if (!segment) return std::unexpected(std::move(segment.error()));
        path += *segment;
        at = hole + 2;
    }
    return path;
}

JsonAnswer call(const TavikServerClient& client, std::string method, std::expected<std::string, ServerError> path,
                std::optional<nlohmann::json> body) {
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string ready = std::move(*path);
    auto answer = co_await client.team_api(std::move(method), std::move(ready), std::move(body));
    co_return answer;
}

}  // namespace tavik::server::team_routes
