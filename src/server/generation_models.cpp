#include "server/generation_models.hpp"

#include "server/client.hpp"
#include "server/oauth_listener.hpp"
#include "server/path_segment.hpp"
#include "server/tasks_codec.hpp"

namespace tavik::server::generation_models {

namespace {

std::string with_query(std::string path, const Pairs& query) {
    char separator = '?';
    for (const auto& [key, value] : query) {
        path += separator;
        path += oauth::urlencode(key) + "=" + oauth::urlencode(value);
        separator = '&';
    }
    return path;
}

Json auth_retried(const Client& client, std::string resource, Pairs query) {
    const Client* self = &client;
    auto once = [self, &resource, &query]() { return get_model_resource_once(*self, resource, query); };
    co_return co_await client.with_auth_retry(once);
}

}  // namespace

std::expected<std::string, ServerError> image_styles_resource(std::string_view model_id) {
    auto segment = path_segment(model_id, "model id");
    if (!segment) return segment;
    return "image/" + *segment + "/styles";
}

std::expected<std::string, ServerError> video_voices_resource(std::string_view model_id) {
    auto segment = path_segment(model_id, "model id");
    if (!segment) return segment;
    return "video/" + *segment + "/voices";
}

Json get_model_resource_once(const Client& client, std::string resource, Pairs query) {
    std::string method = "GET";
    std::string path = with_query("/v0/generation-models/" + resource, query);
    auto request = co_await client.user_request(std::move(method), std::move(path));
    if (!request) co_return std::unexpected(std::move(request.error()));
    request->headers.emplace_back("X-Tavik-Client-Version", std::string(kAppVersion));
    Request ready = std::move(*request);
    auto answer = co_await client.send(std::move(ready));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return parse_response<nlohmann::json>(*answer);
}

Json get_image_model_capabilities(const Client& client) {
    std::string resource = "image";
    Pairs none;
    co_return co_await auth_retried(client, std::move(resource), std::move(none));
}
Json get_video_model_capabilities(const Client& client) {
    std::string resource = "video";
    Pairs none;
    co_return co_await auth_retried(client, std::move(resource), std::move(none));
}
Json get_audio_model_capabilities(const Client& client) {
    std::string resource = "audio";
    Pairs none;
    co_return co_await auth_retried(client, std::move(resource), std::move(none));
}

Json list_image_styles(const Client& client, std::string model_id) {
    auto resource = image_styles_resource(model_id);
    if (!resource) co_return std::unexpected(std::move(resource.error()));
    Pairs none;
    co_return co_await auth_retried(client, std::move(*resource), std::move(none));
}

Json list_video_preset_voices(const Client& client, std::string model_id) {
    auto resource = video_voices_resource(model_id);
    if (!resource) co_return std::unexpected(std::move(resource.error()));
    Pairs none;
    co_return co_await auth_retried(client, std::move(*resource), std::move(none));
}

Json search_audio_voices(const Client& client, std::string query, std::string language, std::string gender) {
    Pairs pairs{{"q", std::move(query)}, {"language", std::move(language)}, {"gender", std::move(gender)}};
    std::string resource = "audio/voices";
    co_return co_await auth_retried(client, std::move(resource), std::move(pairs));
}

Json get_scoped_model_resource(const Client& client, std::string credential_team_id, std::string resource,
                               Pairs extra) {
    extra.emplace_back("credential_team_id", std::move(credential_team_id));
    co_return co_await auth_retried(client, std::move(resource), std::move(extra));
}

Json get_scoped_model_capabilities(const Client& client, std::string credential_team_id, std::string resource) {
    Pairs none;
    co_return co_await get_scoped_model_resource(client, std::move(credential_team_id), std::move(resource),
                                                 std::move(none));
}

Json get_unscoped_model_capabilities(const Client& client, std::string kind) {
    std::string method = "GET";
    const bool versioned = kind != "llm";
    std::string path = "/v0/generation-models/" + kind;
    Request request = co_await client.request_to(std::move(method), std::move(path));
    request.bearer = co_await client.effective_bearer();
    if (versioned) request.headers.emplace_back("X-Tavik-Client-Version", std::string(kAppVersion));
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return parse_response<nlohmann::json>(*answer);
}

Json get_vendor_marks(const Client& client) {
    std::string method = "GET";
    std::string path = "/v0/generation-models/marks";
    Request request = co_await client.request_to(std::move(method), std::move(path));
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status >= 200 && answer->status <= 299) {
        auto value = json::from_text<nlohmann::json>(answer->body);
        if (!value) co_return std::unexpected(ServerError::decoding());
        co_return std::move(*value);
    }
    co_return std::unexpected(server_error_from_status(static_cast<std::uint16_t>(answer->status), answer->body));
}

}  // namespace tavik::server::generation_models
