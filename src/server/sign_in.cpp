#include "server/sign_in.hpp"

#include "server/client.hpp"
#include "server/cookies.hpp"
#include "server/identity_cache.hpp"
#include "server/oauth_listener.hpp"
#include "server/service_answer.hpp"
#include "utils/json/value.hpp"

namespace tavik::server::auth {

namespace {

using types::UserResponse;
using server::bad_status;

Headers locale_header(const std::string& locale) { return {{"X-Tavik-Locale", locale}}; }

template <class T>
std::expected<std::string, ServerError> body_of(const T& record) {
    auto text = json::to_text(record);
    if (!text) return std::unexpected(ServerError::serialization(text.error().to_string()));
    return std::move(*text);
}

// 200 is the record, 401 NotAuthenticated, anything else bad_status.
std::expected<UserResponse, ServerError> read_user(const HttpResponse& response) {
    if (response.status == 401) return std::unexpected(ServerError::not_authenticated());
    if (response.status != 200) return std::unexpected(bad_status(response));
    return decode_body<UserResponse>(response);
}

}  // namespace

std::expected<Request, ServerError> attach_bearer(const TavikServerClient& client, Request request) {
    auto token = client.access_token_snapshot();
    if (!token) return std::unexpected(ServerError::not_authenticated());
    request.bearer = std::move(*token);
    return request;
}

runtime::Task<std::expected<void, ServerError>> request_otp(const TavikServerClient& client, std::string email,
                                                            std::string locale) {
    auto body = body_of(types::OtpRequestBody{std::move(email)});
    if (!body) co_return std::unexpected(std::move(body.error()));
    std::string method = "POST";
    std::string path = "/v0/auth/otp/request";
    Request request = co_await client.request_to(std::move(method), std::move(path));
    request.headers = locale_header(locale);
    request.json_body = std::move(*body);
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(std::move(response.error()));
    if (response->status < 200 || response->status > 299) co_return std::unexpected(bad_status(*response));
    co_return std::expected<void, ServerError>{};
}

runtime::Task<std::expected<UserResponse, ServerError>> verify_otp(const TavikServerClient& client, std::string email,
                                                                   std::string code, std::string locale) {
    const std::uint64_t epoch = client.auth_epoch();
    auto body = body_of(types::OtpVerifyBody{std::move(email), std::move(code)});
    if (!body) co_return std::unexpected(std::move(body.error()));
    std::string method = "POST";
    std::string path = "/v0/auth/otp/verify";
    Request request = co_await client.request_to(std::move(method), std::move(path));
    request.headers = locale_header(locale);
    request.json_body = std::move(*body);
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(std::move(response.error()));
    if (response->status == 401) co_return std::unexpected(ServerError::unauthorized());
    if (response->status != 200) co_return std::unexpected(bad_status(*response));
    auto grant = decode_body<types::AuthTokenResponse>(*response);
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    UserResponse user = grant->user;
    {
        auto guard = co_await client.lock_token_refresh();
        // A grant the generation guard drops (a logout came between) still
        // answers the user the server confirmed.
        co_await client.apply_token_locked(std::move(*grant), epoch, false);
    }
    co_await identity_cache::save(user);
    co_return user;
}

runtime::Task<std::expected<UserResponse, ServerError>> get_me_once(const TavikServerClient& client, std::string locale) {
    std::string method = "GET";
    std::string path = "/v0/auth/me";
    Request plain = co_await client.request_to(std::move(method), std::move(path));
    plain.headers = locale_header(locale);
    auto request = attach_bearer(client, std::move(plain));
    if (!request) co_return std::unexpected(std::move(request.error()));
    Request ready = std::move(*request);
    auto response = co_await client.send(std::move(ready));
    if (!response) co_return std::unexpected(std::move(response.error()));
    co_return read_user(*response);
}

namespace {

// GET /v0/auth/me with a bearer the client does not hold (yet).
runtime::Task<std::expected<UserResponse, ServerError>> get_me_with(const TavikServerClient& client,
                                                                    std::string access_token, std::string locale) {
    std::string method = "GET";
    std::string path = "/v0/auth/me";
    Request request = co_await client.request_to(std::move(method), std::move(path));
    request.headers = locale_header(locale);
    request.bearer = std::move(access_token);
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(std::move(response.error()));
    co_return read_user(*response);
}

}  // namespace

runtime::Task<std::expected<UserResponse, ServerError>> get_me(const TavikServerClient& client, std::string locale) {
    auto once = [&client, locale]() { return get_me_once(client, locale); };
    std::string frame_locale = locale;
    co_return co_await client.with_auth_retry(std::move(frame_locale), std::move(once));
}

runtime::Task<std::expected<UserResponse, ServerError>> update_profile_once(const TavikServerClient& client,
                                                                            types::ProfileUpdateBody body,
                                                                            std::string locale) {
    auto text = body_of(body);
    if (!text) co_return std::unexpected(std::move(text.error()));
    std::string method = "PATCH";
    std::string path = "/v0/auth/profile";
    Request plain = co_await client.request_to(std::move(method), std::move(path));
    plain.headers = locale_header(locale);
    plain.json_body = std::move(*text);
    auto request = attach_bearer(client, std::move(plain));
    if (!request) co_return std::unexpected(std::move(request.error()));
    Request ready = std::move(*request);
    auto response = co_await client.send(std::move(ready));
    if (!response) co_return std::unexpected(std::move(response.error()));
    co_return read_user(*response);
}

runtime::Task<std::expected<UserResponse, ServerError>> update_profile(const TavikServerClient& client,
                                                                       types::ProfileUpdateBody body,
                                                                       std::string locale) {
    auto once = [&client, body, locale]() { return update_profile_once(client, body, locale); };
    std::string frame_locale = locale;
    co_return co_await client.with_auth_retry(std::move(frame_locale), std::move(once));
}

runtime::Task<std::expected<nlohmann::json, ServerError>> profile_options(const TavikServerClient& client,
                                                                          std::string locale) {
    std::string method = "GET";
    std::string path = "/v0/auth/profile-options?locale=" + oauth::urlencode(locale);
    Request request = co_await client.request_to(std::move(method), std::move(path));
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(std::move(response.error()));
    if (response->status != 200) co_return std::unexpected(bad_status(*response));
    auto value = json::parse_value(response->body);
    if (!value) co_return std::unexpected(ServerError::decoding());
    co_return std::move(*value);
}

runtime::Task<std::expected<UserResponse, ServerError>> google_login(const TavikServerClient& client,
                                                                     std::string locale) {
    const ServerConfig config = co_await client.config_snapshot();
    auto started = oauth::start_listener();
    if (!started) co_return std::unexpected(std::move(started.error()));
    auto [listener, port] = std::move(*started);
    // The state in the redirect comes back only on the product server's own
    // redirect; the listener ignores sign-in requests without it.
    const std::string redirect = "http://localhost:" + std::to_string(port) +
                                 "/oauth-callback?state=" + oauth::urlencode(listener.callback_state());
    const std::string address = config.normalized_base() + "/v0/auth/google?redirect=" + oauth::urlencode(redirect) +
                                "&locale=" + oauth::urlencode(locale);
    if (auto opened = oauth::open_in_browser(address); !opened) co_return std::unexpected(std::move(opened.error()));
    std::string wait_locale = locale;
    auto tokens = co_await oauth::wait_for_callback(std::move(listener), std::move(wait_locale));
    if (!tokens) co_return std::unexpected(std::move(tokens.error()));

    // The server confirms the account before anything is kept: tokens it
    // does not know never replace the ones the client holds.
    std::string me_locale = locale;
    auto user = co_await get_me_with(client, tokens->access_token, std::move(me_locale));
    if (!user) {
        tokens->completion.finish(login_result_page::Outcome::Failed);
        co_return std::unexpected(std::move(user.error()));
    }

    // A refresh that started before this sign-in finds its generation gone.
    client.bump_auth_epoch();
    client.set_access_token(tokens->access_token);
    if (tokens->refresh_token) co_await client.set_refresh_token(std::move(tokens->refresh_token));
    if (tokens->expires_in) client.set_token_expiry(*tokens->expires_in);
    co_await identity_cache::save(*user);
    tokens->completion.finish(login_result_page::Outcome::Success);
    co_return std::move(*user);
}

runtime::Task<std::expected<void, ServerError>> logout(const TavikServerClient& client) {
    {
        std::string method = "POST";
        std::string path = "/v0/auth/logout";
        Request request = co_await client.request_to(std::move(method), std::move(path));
        (void)co_await client.send(std::move(request));  // signed out here whatever the server says
    }
    std::expected<void, ServerError> cleared;
    {
        auto guard = co_await client.lock_token_refresh();
        client.bump_auth_epoch();
        client.set_access_token(std::nullopt);
        co_await client.set_refresh_token(std::nullopt);
        identity_cache::clear();
        cleared = cookies::clear(*client.cookie_jar());
        if (cleared) client.persist_cookies_soon();
    }
    co_return cleared;
}

}  // namespace tavik::server::auth
