#include "commands/server/sign_in_commands.hpp"

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/server/shown.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/sign_in.hpp"
#include "server/types.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::server {

inline constexpr std::string_view kIdentityChangedEvent = "tavik://auth-identity-changed";

using SignInClient = std::shared_ptr<tavik::server::TavikServerClient>;
using User = tavik::server::types::UserResponse;

runtime::Task<std::expected<void, std::string>> auth_request_otp(std::string email, std::string locale,
                                                                 SignInClient client);
runtime::Task<std::expected<User, std::string>> auth_verify_otp(platform::AppHandle* app, std::string email,
                                                                std::string code, std::string locale,
                                                                SignInClient client);
// The signed-in user, or null when nobody is (the server refused the
// session).
runtime::Task<std::expected<std::optional<User>, std::string>> auth_get_me(std::string locale, SignInClient client);
runtime::Task<std::expected<User, std::string>> auth_google_login(platform::AppHandle* app, std::string locale,
                                                                  SignInClient client);
runtime::Task<std::expected<User, std::string>> auth_update_profile(platform::AppHandle* app,
                                                                    tavik::server::types::ProfileUpdateBody patch,
                                                                    std::string locale, SignInClient client);
runtime::Task<std::expected<nlohmann::json, std::string>> auth_profile_options(std::string locale,
                                                                               SignInClient client);
runtime::Task<std::expected<void, std::string>> auth_logout(platform::AppHandle* app, SignInClient client);
// The identity known without asking the server.
std::expected<std::optional<User>, std::string> auth_cached_identity();


namespace {

namespace srv = tavik::server;

void announce(platform::AppHandle* app, const std::optional<User>& user) {
    if (app == nullptr) return;
    nlohmann::json payload = nullptr;
    if (user) {
        auto value = json::to_value(*user);
        if (!value) return;
        payload = std::move(*value);
    }
    app->emit_all(kIdentityChangedEvent, payload);
}

bool means_signed_out(const srv::ServerError& error) {
    using Kind = srv::ServerError::Kind;
    return error.kind == Kind::Unauthorized || error.kind == Kind::Forbidden || error.kind == Kind::NotAuthenticated ||
           error.is_status(401) || error.is_status(403);
}

}  // namespace

runtime::Task<std::expected<void, std::string>> auth_request_otp(std::string email, std::string locale,
                                                                 SignInClient client) {
    co_return shown(co_await srv::auth::request_otp(*client, std::move(email), std::move(locale)));
}

runtime::Task<std::expected<User, std::string>> auth_verify_otp(platform::AppHandle* app, std::string email,
                                                                std::string code, std::string locale,
                                                                SignInClient client) {
    auto user = co_await srv::auth::verify_otp(*client, std::move(email), std::move(code), std::move(locale));
    if (user) announce(app, *user);
    co_return shown(std::move(user));
}

runtime::Task<std::expected<std::optional<User>, std::string>> auth_get_me(std::string locale, SignInClient client) {
    (void)co_await client->restore_persisted_refresh_token();
    auto user = co_await srv::auth::get_me(*client, std::move(locale));
    if (user) {
        co_await srv::identity_cache::save(*user);
        co_return std::optional<User>(std::move(*user));
    }
    if (means_signed_out(user.error())) co_return std::optional<User>();
    co_return std::unexpected(user.error().to_string());
}

runtime::Task<std::expected<User, std::string>> auth_google_login(platform::AppHandle* app, std::string locale,
                                                                  SignInClient client) {
    auto user = co_await srv::auth::google_login(*client, std::move(locale));
    if (user) announce(app, *user);
    co_return shown(std::move(user));
}

runtime::Task<std::expected<User, std::string>> auth_update_profile(platform::AppHandle* app,
                                                                    srv::types::ProfileUpdateBody patch,
                                                                    std::string locale, SignInClient client) {
    auto user = co_await srv::auth::update_profile(*client, std::move(patch), std::move(locale));
    if (user) announce(app, *user);
    co_return shown(std::move(user));
}

runtime::Task<std::expected<nlohmann::json, std::string>> auth_profile_options(std::string locale,
                                                                               SignInClient client) {
    co_return shown(co_await srv::auth::profile_options(*client, std::move(locale)));
}

runtime::Task<std::expected<void, std::string>> auth_logout(platform::AppHandle* app, SignInClient client) {
    auto done = co_await srv::auth::logout(*client);
    if (done) announce(app, std::nullopt);
    co_return shown(std::move(done));
}

std::expected<std::optional<User>, std::string> auth_cached_identity() { return srv::identity_cache::load(); }

}  // namespace tavik::commands::server

namespace tavik::commands {

Result<void> register_sign_in_commands(ipc::CommandDispatcher& dispatcher) {
    using namespace tavik::commands::server;
    using ipc::arg::app;
    using ipc::arg::json;
    const auto client = ipc::arg::state<srv::TavikServerClient>("serverClient");
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "auth_request_otp", &auth_request_otp, json<std::string>("email"),
                           json<std::string>("locale"), client));
    each(ipc::bind_command(dispatcher, "auth_verify_otp", &auth_verify_otp, app("appHandle"), json<std::string>("email"),
                           json<std::string>("code"), json<std::string>("locale"), client));
    each(ipc::bind_command(dispatcher, "auth_get_me", &auth_get_me, json<std::string>("locale"), client));
    each(ipc::bind_command(dispatcher, "auth_google_login", &auth_google_login, app("appHandle"),
                           json<std::string>("locale"), client));
    each(ipc::bind_command(dispatcher, "auth_update_profile", &auth_update_profile, app("appHandle"),
                           json<srv::types::ProfileUpdateBody>("patch"), json<std::string>("locale"), client));
    each(ipc::bind_command(dispatcher, "auth_profile_options", &auth_profile_options, json<std::string>("locale"),
                           client));
    each(ipc::bind_command(dispatcher, "auth_logout", &auth_logout, app("appHandle"), client));
    each(ipc::bind_command(dispatcher, "auth_cached_identity", &auth_cached_identity));
    return each.result();
}

}  // namespace tavik::commands
