// Construction, settings and the request frame of TavikServerClient.

#include <sys/stat.h>

#include <mutex>
#include <shared_mutex>

#include "server/client.hpp"
#include "server/client_state.hpp"
#include "server/server_config_codec.hpp"
#include "utils/atomic_write.hpp"

namespace tavik::server {

std::expected<TavikServerClient, ServerError> TavikServerClient::create(ServerConfig config) {
    return create(std::move(config), nullptr);
}

std::expected<TavikServerClient, ServerError> TavikServerClient::create(ServerConfig config,
                                                                        std::shared_ptr<CookieJar> cookie_jar) {
    if (!cookie_jar) cookie_jar = std::make_shared<CookieJar>();
    HttpSettings with_jar = base_builder();
    with_jar.cookies = cookie_jar;
    auto http = HttpClient::create(std::move(with_jar));
    if (!http) return std::unexpected(ServerError::http(http.error()));
    auto http_no_cookies = HttpClient::create(base_builder());
    if (!http_no_cookies) return std::unexpected(ServerError::http(http_no_cookies.error()));
    return TavikServerClient(std::make_shared<Shared>(std::move(*http), std::move(*http_no_cookies),
                                                      std::move(config), std::move(cookie_jar)));
}

void TavikServerClient::attach_app_handle(platform::AppHandle* app) {
    std::unique_lock lock(shared_->app_mutex);
    shared_->app = app;
}

platform::AppHandle* TavikServerClient::app_handle() const {
    std::shared_lock lock(shared_->app_mutex);
    return shared_->app;
}

runtime::Task<ServerConfig> TavikServerClient::config_snapshot() const {
    std::shared_lock lock(shared_->config_mutex);
    ServerConfig copy = shared_->config;
    lock.unlock();
    co_return copy;
}

runtime::Task<std::expected<void, ServerError>> TavikServerClient::update_config(ServerConfig config) {
    co_return co_await update_config(app_handle(), std::move(config));
}

runtime::Task<std::expected<void, ServerError>> TavikServerClient::update_config(platform::AppHandle* app,
                                                                                ServerConfig config) {
    auto path = config_path(app);
    if (!path) co_return std::unexpected(path.error());
    ServerConfig migrated = config.migrated_for_build();
    if (auto valid = validate_base_url(migrated.base_url); !valid) co_return std::unexpected(valid.error());
    std::filesystem::path destination = *path;
    std::string text = server_config_text(migrated, true);
    std::optional<std::uint32_t> mode = 0600;
    auto written = co_await utils::write_bytes_atomic_with_mode(std::move(destination), std::move(text), mode);
    if (!written) {
        co_return std::unexpected(ServerError::io("write " + path->string() + ": " + written.error().to_string()));
    }
    // The temporary was created 0600 already; this also narrows a file an
    // older build left wider.
    if (::chmod(path->c_str(), 0600) != 0) {
        const std::error_code error(errno, std::generic_category());
        co_return std::unexpected(ServerError::io("chmod 0o600 " + path->string() + ": " + error.message()));
    }
    {
        std::unique_lock lock(shared_->config_mutex);
        shared_->config = std::move(migrated);
    }
    co_return std::expected<void, ServerError>{};
}

const HttpClient& TavikServerClient::http() const { return shared_->http; }

const HttpClient& TavikServerClient::http_no_cookies() const { return shared_->http_no_cookies; }

const std::shared_ptr<CookieJar>& TavikServerClient::cookie_jar() const { return shared_->cookie_jar; }

TokenState& TavikServerClient::tokens() const { return shared_->tokens; }

runtime::Task<Request> TavikServerClient::request_to(std::string method, std::string path) const {
    const ServerConfig config = co_await config_snapshot();
    Request request;
    request.method = std::move(method);
    request.url = config.normalized_base() + path;
    co_return request;
}

runtime::Task<std::expected<Request, ServerError>> TavikServerClient::user_request(std::string method,
                                                                                  std::string path) const {
    Request request = co_await request_to(std::move(method), std::move(path));
    auto bearer = co_await user_bearer();
    if (!bearer) co_return std::unexpected(std::move(bearer.error()));
    request.bearer = std::move(*bearer);
    co_return request;
}

runtime::Task<std::expected<HttpResponse, ServerError>> TavikServerClient::send_on(const HttpClient& client,
                                                                                  Request request) {
    const HttpClient* http = &client;
    auto work = [http, request = std::move(request)]() { return http->send(request); };
    auto answer = co_await runtime::spawn_blocking(std::move(work));
    if (!answer) co_return std::unexpected(ServerError::network(std::move(answer.error())));
    co_return std::move(*answer);
}

runtime::Task<std::expected<HttpResponse, ServerError>> TavikServerClient::send(Request request) const {
    co_return co_await send_on(shared_->http, std::move(request));
}

runtime::Task<std::expected<HttpResponse, ServerError>> TavikServerClient::send_no_cookies(Request request) const {
    co_return co_await send_on(shared_->http_no_cookies, std::move(request));
}

runtime::Task<runtime::AsyncMutex::Guard> TavikServerClient::lock_token_refresh() const {
    co_return co_await shared_->refresh_lock.lock();
}

runtime::AsyncMutex& TavikServerClient::refresh_lock() const { return shared_->refresh_lock; }

runtime::Task<void> TavikServerClient::begin_update_install() const {
    const std::function<bool()> always = [] { return true; };
    (void)co_await begin_update_install_if(always);
}

runtime::Task<bool> TavikServerClient::begin_update_install_if(const std::function<bool()>& claim) const {
    const std::uint8_t now = shared_->shutdown_state.load();
    if (now == kInstallingUpdate) co_return claim();
    if (now != kRunning) co_return false;
    auto guard = co_await shared_->refresh_lock.lock();
    if (!claim()) co_return false;
    std::uint8_t expected = kRunning;
    // A shutdown that began meanwhile keeps its state.
    if (shared_->shutdown_state.compare_exchange_strong(expected, kInstallingUpdate)) co_return true;
    co_return expected == kInstallingUpdate;
}

bool TavikServerClient::update_install_in_progress() const {
    return shared_->shutdown_state.load() == kInstallingUpdate;
}

bool TavikServerClient::end_update_install() const {
    std::uint8_t expected = kInstallingUpdate;
    return shared_->shutdown_state.compare_exchange_strong(expected, kRunning);
}

std::uint8_t TavikServerClient::shutdown_state() const { return shared_->shutdown_state.load(); }

std::atomic<std::uint8_t>& TavikServerClient::shutdown_state_cell() const { return shared_->shutdown_state; }

std::uint64_t TavikServerClient::auth_epoch() const { return shared_->auth_epoch.load(); }

std::uint64_t TavikServerClient::bump_auth_epoch() const { return shared_->auth_epoch.fetch_add(1) + 1; }

}  // namespace tavik::server
