#include "server/collab_messaging.hpp"

#include <optional>

#include "server/client.hpp"
#include "server/path_segment.hpp"
#include "server/project_documents.hpp"

namespace tavik::server::collab_messaging {

namespace {

// "/v0/collab/projects/{project}/channels[/{channel}[/messages/{message}]]".
std::expected<std::string, ServerError> channel_route(std::string_view project_id,
                                                      const std::optional<std::string>& channel,
                                                      const std::optional<std::string>& message_id = std::nullopt) {
    auto route = project_documents::collab_project_route(project_id);
    if (!route) return route;
    std::string path = *route + "/channels";
    if (!channel) return path;
    auto encoded = path_segment(*channel, "channel id");
    if (!encoded) return encoded;
    path += "/" + *encoded;
    if (!message_id) return path;
    auto message = path_segment(*message_id, "message id");
    if (!message) return message;
    return path + "/messages/" + *message;
}

Json send(const Client& client, std::string_view method, std::expected<std::string, ServerError> path,
          std::string_view suffix, std::optional<nlohmann::json> body) {
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string verb(method);
    std::string ready = *path + std::string(suffix);
    co_return co_await client.team_api(std::move(verb), std::move(ready), std::move(body));
}

}  // namespace

Json list_channels(const Client& client, std::string project_id) {
    auto path = channel_route(project_id, std::nullopt);
    std::optional<nlohmann::json> none;
    co_return co_await send(client, "GET", std::move(path), "", std::move(none));
}

Json list_channel_messages(const Client& client, std::string project_id, std::string channel, std::string query) {
    auto path = channel_route(project_id, channel);
    std::string suffix = "/messages";
    if (!query.empty()) suffix += "?" + query;
    std::optional<nlohmann::json> none;
    co_return co_await send(client, "GET", std::move(path), suffix, std::move(none));
}

Json post_channel_message(const Client& client, std::string project_id, std::string channel, nlohmann::json body) {
    auto path = channel_route(project_id, channel);
    std::optional<nlohmann::json> sent = std::move(body);
    co_return co_await send(client, "POST", std::move(path), "/messages", std::move(sent));
}

Json edit_channel_message(const Client& client, std::string project_id, std::string channel, std::string message_id,
                          std::string body) {
    auto path = channel_route(project_id, channel, message_id);
    std::optional<nlohmann::json> sent = nlohmann::json{{"body", std::move(body)}};
    co_return co_await send(client, "PATCH", std::move(path), "", std::move(sent));
}

Json delete_channel_message(const Client& client, std::string project_id, std::string channel,
                            std::string message_id) {
    auto path = channel_route(project_id, channel, message_id);
    std::optional<nlohmann::json> none;
    co_return co_await send(client, "DELETE", std::move(path), "", std::move(none));
}

Json set_channel_message_reaction(const Client& client, std::string project_id, std::string channel,
                                  std::string message_id, std::string emoji, bool active) {
    auto path = channel_route(project_id, channel, message_id);
    std::optional<nlohmann::json> sent = nlohmann::json{{"emoji", std::move(emoji)}, {"active", active}};
    co_return co_await send(client, "PUT", std::move(path), "/reaction", std::move(sent));
}

Json mark_channel_read(const Client& client, std::string project_id, std::string channel, std::string last_read_at) {
    auto path = channel_route(project_id, channel);
    std::optional<nlohmann::json> sent = nlohmann::json{{"last_read_at", std::move(last_read_at)}};
    co_return co_await send(client, "POST", std::move(path), "/read", std::move(sent));
}

}  // namespace tavik::server::collab_messaging
