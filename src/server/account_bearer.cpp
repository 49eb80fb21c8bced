// Account bearers: an access token bound to the account GET /v0/auth/me
// confirmed for it, the server and the sign-in generation, so that long
// work stops instead of going on under another session.

#include "server/client.hpp"
#include "server/client_state.hpp"
#include "server/identity_cache.hpp"
#include "server/types.hpp"

namespace tavik::server {

std::optional<AccountBearer> TavikServerClient::verified_account_for(const std::string& access_token,
                                                                     const std::string& base_url,
                                                                     std::uint64_t epoch) const {
    std::optional<AccountBearer> copy;
    {
        std::lock_guard lock(shared().verified_mutex);
        copy = shared().verified_account;
    }
    if (!copy) return std::nullopt;
    auto identity = identity_cache::load();
    if (copy->access_token != access_token || copy->base_url != base_url || copy->epoch != epoch || !identity ||
        identity->user_id != copy->user_id) {
        return std::nullopt;
    }
    return *copy;
}

runtime::Task<std::expected<AccountBearer, ServerError>> TavikServerClient::capture_account_bearer(
    std::string locale) const {
    const std::uint64_t start_epoch = auth_epoch();
    const std::uint64_t identity_generation = identity_cache::generation();
    const ServerConfig start_config = co_await config_snapshot();
    const std::string base = start_config.normalized_base();
    (void)co_await restore_persisted_refresh_token();
    std::optional<std::string> token = live_access_token();
    if (!token) {
        std::string refresh_locale = locale;
        auto refreshed = co_await refresh_tokens(std::move(refresh_locale));
        if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
        token = live_access_token();
        if (!token) co_return std::unexpected(ServerError::not_authenticated());
    }

    if (auto known = verified_account_for(*token, base, start_epoch)) co_return std::move(*known);

    // GET /v0/auth/me with this token; no retry after a 401 here.
    Request request;
    request.url = base + "/v0/auth/me";
    request.bearer = *token;
    request.headers.emplace_back("X-Tavik-Locale", locale);
    auto answer = co_await send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status == 401) co_return std::unexpected(ServerError::not_authenticated());
    if (answer->status != 200) co_return std::unexpected(bad_status(*answer));
    auto user = json::from_text<types::UserResponse>(answer->body);
    if (!user) {
        co_return std::unexpected(ServerError::network("error decoding response body: " + user.error().to_string()));
    }

    AccountBearer bearer{user->user_id, *token, base, start_epoch};
    if (auth_epoch() != start_epoch) co_return std::unexpected(ServerError::auth_session_changed());
    const ServerConfig end_config = co_await config_snapshot();
    if (end_config.normalized_base() != base) co_return std::unexpected(ServerError::auth_session_changed());
    co_await identity_cache::save(std::move(*user), identity_generation);
    {
        std::lock_guard lock(shared().verified_mutex);
        shared().verified_account = bearer;
    }
    co_return bearer;
}

runtime::Task<bool> TavikServerClient::account_bearer_is_current(const AccountBearer& bearer) const {
    if (auth_epoch() != bearer.epoch) co_return false;
    const ServerConfig config = co_await config_snapshot();
    if (config.normalized_base() != bearer.base_url) co_return false;
    auto identity = identity_cache::load();
    co_return identity && identity->user_id == bearer.user_id;
}

runtime::Task<std::expected<AccountBearer, ServerError>> TavikServerClient::steering_account_bearer(
    const AccountBearer& owner, std::string locale) const {
    // Copied: the owner may live in a frame that goes away while we wait.
    const AccountBearer held = owner;
    if (!co_await account_bearer_is_current(held)) co_return std::unexpected(ServerError::auth_session_changed());
    auto fresh = co_await capture_account_bearer(std::move(locale));
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    if (fresh->user_id != held.user_id || fresh->base_url != held.base_url || fresh->epoch != held.epoch) {
        co_return std::unexpected(ServerError::auth_session_changed());
    }
    if (!co_await account_bearer_is_current(*fresh)) co_return std::unexpected(ServerError::auth_session_changed());
    co_return std::move(*fresh);
}

}  // namespace tavik::server
