#include "server/notices.hpp"
#include "utils/json/value.hpp"

#include "server/oauth_listener.hpp"
#include "server/service_answer.hpp"

namespace tavik::server {

namespace {

// The build's architecture as the release service names it.
constexpr std::string_view kBuildArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
    "unknown";
#endif

template <class T>
runtime::Task<std::expected<T, ServerError>> public_get(const TavikServerClient& client, std::string path,
                                                        std::optional<T> when_not_found) {
    std::string method = "GET";
    Request request = co_await client.request_to(std::move(method), std::move(path));
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(std::move(response.error()));
    // No bearer went out: a 401 here is an answer like any other.
    if (response->status == 401) co_return std::unexpected(ServerError::bad_status(401, response->body));
    co_return read_service_answer<T>(*response, std::move(when_not_found));
}

}  // namespace

std::string release_notes_query() { return "target=linux&arch=" + std::string(kBuildArch); }

runtime::Task<std::expected<SystemNoticesResponse, ServerError>> list_system_notices(const TavikServerClient& client,
                                                                                    std::string locale) {
    std::string path = "/v0/app/notices?locale=" + oauth::urlencode(locale);
    std::optional<SystemNoticesResponse> none = SystemNoticesResponse{};
    co_return co_await public_get<SystemNoticesResponse>(client, std::move(path), std::move(none));
}

runtime::Task<std::expected<std::optional<DesktopReleaseNotes>, ServerError>> current_release_notes(
    const TavikServerClient& client) {
    std::string path = "/v0/app/release-notes?" + release_notes_query();
    std::optional<std::optional<DesktopReleaseNotes>> none = std::optional<DesktopReleaseNotes>{};
    co_return co_await public_get<std::optional<DesktopReleaseNotes>>(client, std::move(path), std::move(none));
}

}  // namespace tavik::server

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::SystemNoticeAction);
TAVIK_JSON_INSTANTIATE(tavik::server::SystemNotice);
TAVIK_JSON_INSTANTIATE(tavik::server::SystemNoticesResponse);
TAVIK_JSON_INSTANTIATE(tavik::server::DesktopReleaseNotes);
