#include "commands/analytics.hpp"

#include <nlohmann/json.hpp>

#include "ipc/bind.hpp"
#include "server/client.hpp"

namespace tavik::commands::analytics {

runtime::Task<std::expected<void, std::string>> track_analytics_batch(
    std::shared_ptr<server::TavikServerClient> client, nlohmann::json events) {
    if (!events.is_array()) {
        co_return std::unexpected(std::string("invalid args `events` for command `track_analytics_batch`: "
                                              "invalid type: expected a sequence"));
    }
    const server::ServerConfig config = co_await client->config_snapshot();
    std::string endpoint = config.normalized_base() + "/v0/analytics/track";
    std::string body = nlohmann::json{{"events", std::move(events)}}.dump();
    std::string bearer = co_await client->effective_bearer();
    auto post = [client, endpoint = std::move(endpoint), bearer = std::move(bearer), body = std::move(body)] {
        return client->http().post_json(endpoint, bearer, body);
    };
    const std::expected<server::HttpResponse, std::string> response = co_await runtime::spawn_blocking(std::move(post));
    if (!response) co_return std::unexpected(response.error());
    if (response->status >= 200 && response->status <= 299) co_return std::expected<void, std::string>{};
    co_return std::unexpected("analytics track failed: " + std::to_string(response->status) + " " + response->body);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "track_analytics_batch", &track_analytics_batch,
                             ipc::arg::state<server::TavikServerClient>("serverClient"),
                             ipc::arg::json<nlohmann::json>("events"));
}

}  // namespace tavik::commands::analytics
