#pragma once
// What the agent runtime calls need of the hosted agent chat: the page's
// chat turn request, the chat input posted for it, the single-attempt
// answer rule of the agent endpoints and the steering reply.
//
// The chat turn request is kept as the page sent it (an object); the hosted
// chat builds the rest of the turn around it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/http_client.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::server::agent {

// One chat turn as the page asked for it.
struct AgentChatStreamRequest {
    nlohmann::json fields = nlohmann::json::object();
    std::optional<std::string> locale;

    // A non-object is kept as an empty turn; "locale" is taken when it is a
    // string.
    static AgentChatStreamRequest from_value(nlohmann::json value);
    // The request's locale, "en" when it has none.
    std::string locale_or_default() const;
};

// The chat turn as posted to the hosted agent: always a JSON object.
struct ChatInputBody {
    nlohmann::json object = nlohmann::json::object();

    static ChatInputBody from_request(const AgentChatStreamRequest& request);
    nlohmann::json to_json() const { return object; }
    // Writes its keys into `out` (an object), replacing keys of the same name.
    void write_into(nlohmann::json& out) const;
};

struct SteeringReply {
    bool accepted = false;
    std::optional<std::string> warning;

    friend bool operator==(const SteeringReply&, const SteeringReply&) = default;
};

// The answer rule of the agent runtime endpoints, a single attempt each:
// only 200 is success and its body decodes as T (else Network with the
// decoding text); 401 and 403 are Unauthorized; any other status, other 2xx
// included, BadStatus with the body text.
template <class T>
std::expected<T, ServerError> decode_ok(const HttpResponse& response) {
    if (response.status == 401 || response.status == 403) return std::unexpected(ServerError::unauthorized());
    if (response.status != 200) return std::unexpected(bad_status(response));
    auto decoded = json::from_text<T>(response.body);
    if (!decoded) return std::unexpected(ServerError::decoding());
    return std::move(*decoded);
}

// The same rule for an answer whose body is not read: 200 is success.
std::expected<void, ServerError> accept_ok(const HttpResponse& response);

// Replaces the `local_image_id` references of a tool result's `frames` with
// the kept preview's bytes as base64 (`data_b64`), taking each picture out
// of the kept previews (server/kept_previews.hpp); any other text comes back
// unchanged. A preview that is gone (taken before, or let go) fails with the
// serialization kind "preview image is no longer available: <id>".
std::expected<std::string, ServerError> embed_local_preview_images(std::string result);

}  // namespace tavik::server::agent

namespace tavik::json {

template <>
struct Codec<server::agent::SteeringReply> : Record<server::agent::SteeringReply, "SteeringReply"> {
    using T = server::agent::SteeringReply;
    static constexpr auto fields =
        std::tuple{field<"accepted">(&T::accepted), field<"warning">(&T::warning).skip_if_absent()};
};

}  // namespace tavik::json

// Compiled once, in agent_chat.cpp.
TAVIK_JSON_EXTERN(tavik::server::agent::SteeringReply);
