#pragma once
// A team project's message channels on the product server. The back end
// reads nothing of the answers: each call sends one request through
// team_api (the signed-in user's bearer, one recovery after a 401) and
// hands the JSON back. Project, channel and message ids are each one
// encoded path segment.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::server::collab_messaging {

using Json = runtime::Task<std::expected<nlohmann::json, ServerError>>;
using Client = TavikServerClient;

Json list_channels(const Client& client, std::string project_id);
// `query` is the page's own encoded query string, appended after "?" when
// not empty.
Json list_channel_messages(const Client& client, std::string project_id, std::string channel, std::string query);
Json post_channel_message(const Client& client, std::string project_id, std::string channel, nlohmann::json body);
Json edit_channel_message(const Client& client, std::string project_id, std::string channel, std::string message_id,
                          std::string body);
Json delete_channel_message(const Client& client, std::string project_id, std::string channel,
                            std::string message_id);
Json set_channel_message_reaction(const Client& client, std::string project_id, std::string channel,
                                  std::string message_id, std::string emoji, bool active);
Json mark_channel_read(const Client& client, std::string project_id, std::string channel, std::string last_read_at);

}  // namespace tavik::server::collab_messaging
