#include "server/avatar.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "utils/http_download.hpp"

namespace tavik::server {

namespace {

// The header's text when every byte is printable ASCII or a tab, else empty.
std::string printable_header(const std::optional<std::string>& value) {
    if (!value) return {};
    for (const char c : *value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 32 || byte > 126)) return {};
    }
    return *value;
}

struct AvatarSink {
    long status = 0;
    std::string content_type;
    bool refused = false;  // status or content type wrong: the body is not wanted
    bool too_large = false;
    std::vector<std::uint8_t> bytes;

    bool take(std::string_view chunk) {
        if (refused) return false;
        if (chunk.size() > kMaxAvatarBytes - bytes.size()) {
            too_large = true;
            return false;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return true;
    }
};

}  // namespace

HttpSettings avatar_http_settings() {
    HttpSettings settings;
    settings.total_timeout = std::chrono::seconds(30);
    settings.max_redirects = 5;
    return settings;
}

std::expected<std::vector<std::uint8_t>, std::string> fetch_avatar_image_with(const HttpSettings& settings,
                                                                              const std::string& url) {
    if (!url.starts_with("https://")) return std::unexpected(std::string("unsupported avatar url scheme"));
    auto http = HttpClient::create(settings);
    if (!http) return std::unexpected(std::move(http.error()));
    auto sink = std::make_shared<AvatarSink>();
    Request request;
    request.url = url;
    request.on_answer_head = [sink](long status, const Headers& headers) {
        sink->status = status;
        HttpResponse head;
        head.headers = headers;
        sink->content_type = printable_header(head.header("content-type"));
        sink->refused = status < 200 || status > 299 || !sink->content_type.starts_with("image/");
    };
    request.body_sink = [sink](std::string_view chunk) { return sink->take(chunk); };
    auto answer = http->send(request);
    // The answer's head decides before its body: a wrong status or type is
    // reported as such even though its body was not read.
    if (sink->status != 0 && (sink->status < 200 || sink->status > 299)) {
        return std::unexpected("avatar fetch failed: " + std::to_string(sink->status) + " " +
                               std::string(utils::http_reason_phrase(static_cast<int>(sink->status))));
    }
    if (sink->status != 0 && !sink->content_type.starts_with("image/")) {
        return std::unexpected("not an image: " + sink->content_type);
    }
    if (sink->too_large) return std::unexpected(std::string("avatar too large"));
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::move(sink->bytes);
}

runtime::Task<std::expected<std::vector<std::uint8_t>, std::string>> fetch_avatar_image(std::string url) {
    auto work = [url = std::move(url)] { return fetch_avatar_image_with(avatar_http_settings(), url); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::server
