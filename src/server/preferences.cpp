#include "server/preferences.hpp"
#include "utils/json/value.hpp"

#include "server/service_answer.hpp"

namespace tavik::server {

runtime::Task<std::expected<AccountPreferences, ServerError>> get_preferences(const TavikServerClient& client) {
    std::string method = "GET";
    std::string path = "/v0/preferences";
    co_return co_await service_exchange<AccountPreferences>(client, std::move(method), std::move(path));
}

runtime::Task<std::expected<AccountPreferences, ServerError>> merge_preferences(
    const TavikServerClient& client, std::map<std::string, nlohmann::json> entries) {
    auto body = json::to_text(AccountPreferences{std::move(entries)});
    if (!body) co_return std::unexpected(ServerError::serialization(body.error().to_string()));
    std::string method = "PUT";
    std::string path = "/v0/preferences";
    std::optional<std::string> text = std::move(*body);
    Headers headers = client_version_header();
    co_return co_await service_exchange<AccountPreferences>(client, std::move(method), std::move(path), std::move(text),
                                                            std::move(headers));
}

runtime::Task<std::expected<OnboardingProgress, ServerError>> onboarding_progress(const TavikServerClient& client) {
    std::string method = "GET";
    std::string path = "/v0/onboarding/progress";
    co_return co_await service_exchange<OnboardingProgress>(client, std::move(method), std::move(path));
}

}  // namespace tavik::server

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::AccountPreferences);
TAVIK_JSON_INSTANTIATE(tavik::server::OnboardingProgress);
