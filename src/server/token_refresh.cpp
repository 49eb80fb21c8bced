// Token refresh against POST /v0/auth/refresh: the locked path (recovery
// after a 401, the proactive refresh, bearer capture) and bearer selection's
// path, both trying the refresh token first and the refresh cookie second.

#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/refresh_log_target.hpp"
#include "server/types.hpp"
#include "utils/log.hpp"

namespace tavik::server {

namespace {

constexpr std::chrono::seconds kRefreshTimeout{20};

std::string refresh_url(const ServerConfig& config) { return config.normalized_base() + "/v0/auth/refresh"; }

struct RefreshRequest {
    std::string url;
    std::optional<std::string> bearer;  // the refresh token; none: the cookie form
    std::optional<std::string> locale;
};

// One refresh request. The bearer form goes without cookies, so that no
// refresh cookie travels beside the token; the cookie form goes through the
// jar and carries no Authorization header.
runtime::Task<std::expected<HttpResponse, ServerError>> send_refresh(const TavikServerClient& client,
                                                                    RefreshRequest refresh) {
    Request request;
    request.method = "POST";
    request.url = std::move(refresh.url);
    request.timeout = kRefreshTimeout;
    if (refresh.locale) request.headers.emplace_back("X-Tavik-Locale", std::move(*refresh.locale));
    if (refresh.bearer) {
        request.bearer = std::move(*refresh.bearer);
        co_return co_await client.send_no_cookies(std::move(request));
    }
    co_return co_await client.send(std::move(request));
}

}  // namespace

runtime::Task<std::expected<types::AuthTokenResponse, ServerError>> TavikServerClient::refresh_tokens(
    std::string locale) const {
    auto guard = co_await refresh_lock().lock();
    co_return co_await refresh_tokens_locked(std::move(locale));
}

runtime::Task<std::expected<types::AuthTokenResponse, ServerError>> TavikServerClient::refresh_tokens_once(
    std::string locale, std::optional<std::string> refresh_token) const {
    const std::uint64_t epoch_at_start = auth_epoch();
    const ServerConfig config = co_await config_snapshot();
    RefreshRequest request{refresh_url(config), std::move(refresh_token), std::move(locale)};
    std::vector<RefreshCookieRecord> noted;
    if (!request.bearer) noted = sent_refresh_cookies(request.url);
    auto answer = co_await send_refresh(*this, std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status == 401) {
        drop_dead_refresh_cookie(noted, epoch_at_start);
        co_return std::unexpected(ServerError::not_authenticated());
    }
    if (answer->status != 200) co_return std::unexpected(bad_status(*answer));
    auto grant = json::from_text<types::AuthTokenResponse>(answer->body);
    if (!grant) co_return std::unexpected(ServerError::network("error decoding response body: " + grant.error().to_string()));
    types::AuthTokenResponse installed = *grant;
    co_await apply_token_locked(std::move(installed), epoch_at_start, true);
    co_return std::move(*grant);
}

runtime::Task<std::expected<types::AuthTokenResponse, ServerError>> TavikServerClient::refresh_tokens_locked(
    std::string locale) const {
    if (shutdown_state() != 0) co_return std::unexpected(ServerError::not_authenticated());
    const std::optional<std::string> used = refresh_token_snapshot();
    if (!used) {
        const ServerConfig config = co_await config_snapshot();
        if (!has_refresh_cookie(refresh_url(config))) co_return std::unexpected(ServerError::not_authenticated());
    }
    std::string first_locale = locale;
    auto first = co_await refresh_tokens_once(std::move(first_locale), used);
    if (first || first.error().kind != ServerError::Kind::NotAuthenticated || !used) co_return first;

    // The server refused the token: the cookie may still hold the session.
    auto second = co_await refresh_tokens_once(std::move(locale), std::nullopt);
    if (refresh_token_snapshot() == used) {
        co_await set_refresh_token(std::nullopt);
        if (!second) emit_session_expired();
    }
    co_return second;
}

runtime::Task<void> TavikServerClient::apply_token_locked(types::AuthTokenResponse grant, std::uint64_t epoch_at_start,
                                                          bool same_session) const {
    if (shutdown_state() != 0) {
        log::info(kLogTarget, "auth: ignoring token received after app shutdown began");
        co_return;
    }
    if (auth_epoch() != epoch_at_start) {
        log::info(kLogTarget, "auth: ignoring token from a superseded epoch (logout raced refresh)");
        co_return;
    }
    const std::uint64_t session_epoch = same_session ? epoch_at_start : bump_auth_epoch();

    auto cached = identity_cache::load();
    if (!cached || cached->user_id != grant.user.user_id) co_await identity_cache::save(grant.user);

    set_access_token(grant.access_token);
    set_token_expiry(grant.expires_in);
    clear_refresh_backoff();
    if (grant.refresh_token) co_await set_refresh_token_durable(std::move(*grant.refresh_token));

    std::optional<ProactiveRefreshHandle> scheduled;
    if (auto delay = proactive_refresh_delay(grant.expires_in)) {
        ProactiveRefreshHandle handle;
        runtime::spawn(schedule_proactive_refresh(*this, *delay, session_epoch, handle));
        scheduled = std::move(handle);
    }
    swap_proactive_refresh(std::move(scheduled));
    persist_cookies_soon();
}

runtime::Task<std::expected<void, ServerError>> TavikServerClient::apply_refresh_response(std::string body) const {
    auto answer = json::from_text<types::RefreshResp>(body);
    if (!answer) co_return std::unexpected(ServerError::network("error decoding response body: " + answer.error().to_string()));
    if (answer->user) {
        co_await identity_cache::save(std::move(*answer->user));
    } else {
        // No user: a new session as far as account bearers are concerned.
        (void)bump_auth_epoch();
    }
    set_access_token(std::move(answer->access_token));
    clear_refresh_backoff();
    set_token_expiry(answer->expires_in.value_or(0));
    if (answer->refresh_token) co_await set_refresh_token_durable(std::move(*answer->refresh_token));
    co_return std::expected<void, ServerError>{};
}

runtime::Task<std::expected<void, ServerError>> TavikServerClient::refresh_with_cookie_jar(std::string url) const {
    const std::uint64_t epoch = auth_epoch();
    std::vector<RefreshCookieRecord> noted = sent_refresh_cookies(url);
    RefreshRequest request{std::move(url), std::nullopt, std::nullopt};
    auto answer = co_await send_refresh(*this, std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status >= 200 && answer->status <= 299) co_return co_await apply_refresh_response(std::move(answer->body));
    if (answer->status == 401) drop_dead_refresh_cookie(noted, epoch);
    co_return std::unexpected(ServerError::bad_status(static_cast<std::uint16_t>(answer->status), answer->body));
}

runtime::Task<std::expected<void, ServerError>> TavikServerClient::refresh_with_token(std::string refresh_token) const {
    const ServerConfig config = co_await config_snapshot();
    const std::string url = refresh_url(config);
    RefreshRequest request{url, refresh_token, std::nullopt};
    auto answer = co_await send_refresh(*this, std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    const long status = answer->status;
    if (status >= 200 && status <= 299) co_return co_await apply_refresh_response(std::move(answer->body));
    const ServerError refused = ServerError::bad_status(static_cast<std::uint16_t>(status), answer->body);
    if (status != 401 && status != 403) co_return std::unexpected(refused);

    bool cleared = false;
    if (status == 401 && refresh_token_snapshot() == refresh_token) {
        co_await set_refresh_token(std::nullopt);
        cleared = true;
        log::warn(kLogTarget, "auth: cleared invalid refresh token after HTTP " + std::to_string(status));
    }
    std::string fallback_url = url;
    auto recovered = co_await refresh_with_cookie_jar(std::move(fallback_url));
    if (recovered) {
        log::info(kLogTarget, "auth: bearer refresh got " + std::to_string(status) + "; recovered via refresh cookie");
        co_return std::expected<void, ServerError>{};
    }
    if (cleared) emit_session_expired();
    co_return std::unexpected(refused);
}

runtime::Task<std::expected<void, ServerError>> TavikServerClient::recover_auth_for_retry(
    std::string locale, std::optional<std::string> failed_bearer) const {
    auto guard = co_await refresh_lock().lock();
    if (std::optional<std::string> live = live_access_token()) {
        if (!failed_bearer || *live != *failed_bearer) co_return std::expected<void, ServerError>{};
    }
    auto refreshed = co_await refresh_tokens_locked(std::move(locale));
    if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
    co_return std::expected<void, ServerError>{};
}

}  // namespace tavik::server
