#include "server/client.hpp"

#include <mutex>
#include <shared_mutex>

#include "server/token_store.hpp"

namespace tavik::server {

struct TavikServerClient::Shared {
    explicit Shared(HttpClient client, ServerConfig settings)
        : http(std::move(client)), config(std::move(settings)) {}

    HttpClient http;
    mutable std::shared_mutex config_mutex;
    ServerConfig config;  // guarded by config_mutex

    mutable std::mutex token_mutex;
    std::optional<std::string> access_token;   // guarded by token_mutex
    std::optional<std::string> refresh_token;  // guarded by token_mutex

    mutable runtime::AsyncMutex refresh_lock;
    std::atomic<bool> update_install{false};
    std::atomic<platform::AppHandle*> app{nullptr};
};

std::expected<TavikServerClient, ServerError> TavikServerClient::create(ServerConfig config) {
    auto http = HttpClient::create();
    if (!http) return std::unexpected(ServerError::http(http.error()));
    return TavikServerClient(std::make_shared<Shared>(std::move(*http), std::move(config)));
}

void TavikServerClient::attach_app_handle(platform::AppHandle* app) { shared_->app.store(app); }

runtime::Task<ServerConfig> TavikServerClient::config_snapshot() const {
    std::shared_lock lock(shared_->config_mutex);
    ServerConfig copy = shared_->config;
    lock.unlock();
    co_return copy;
}

runtime::Task<std::expected<void, ServerError>> TavikServerClient::update_config(ServerConfig config) {
    {
        std::unique_lock lock(shared_->config_mutex);
        shared_->config = std::move(config);
    }
    co_return std::expected<void, ServerError>{};
}

runtime::Task<std::string> TavikServerClient::effective_bearer() const {
    std::string api_key;
    {
        std::shared_lock lock(shared_->config_mutex);
        api_key = shared_->config.api_key;
    }
    if (!api_key.empty()) co_return api_key;
    std::lock_guard lock(shared_->token_mutex);
    co_return shared_->access_token.value_or(std::string());
}

const HttpClient& TavikServerClient::http() const { return shared_->http; }

runtime::Task<runtime::AsyncMutex::Guard> TavikServerClient::lock_token_refresh() const {
    co_return co_await shared_->refresh_lock.lock();
}

runtime::Task<void> TavikServerClient::begin_update_install() const {
    const std::function<bool()> always = [] { return true; };
    (void)co_await begin_update_install_if(always);
}

runtime::Task<bool> TavikServerClient::begin_update_install_if(const std::function<bool()>& claim) const {
    if (shared_->update_install.load()) co_return claim();
    auto guard = co_await shared_->refresh_lock.lock();
    if (!claim()) co_return false;
    shared_->update_install.store(true);
    co_return true;
}

bool TavikServerClient::update_install_in_progress() const { return shared_->update_install.load(); }

bool TavikServerClient::end_update_install() const { return shared_->update_install.exchange(false); }

std::optional<std::string> TavikServerClient::refresh_token() const {
    std::lock_guard lock(shared_->token_mutex);
    return shared_->refresh_token;
}

void TavikServerClient::set_refresh_token(std::optional<std::string> token) const {
    std::lock_guard lock(shared_->token_mutex);
    shared_->refresh_token = std::move(token);
}

runtime::Task<bool> TavikServerClient::restore_persisted_refresh_token() const {
    if (refresh_token()) co_return false;
    std::optional<std::string> stored = co_await runtime::spawn_blocking(&token_store::load_refresh_token);
    if (!stored) co_return false;
    // A sign-in while the file was read wins over the older token.
    bool taken = false;
    {
        std::lock_guard lock(shared_->token_mutex);
        if (!shared_->refresh_token) {
            shared_->refresh_token = std::move(stored);
            taken = true;
        }
    }
    co_return taken;
}

void TavikServerClient::set_access_token(std::optional<std::string> token) const {
    std::lock_guard lock(shared_->token_mutex);
    shared_->access_token = std::move(token);
}

}  // namespace tavik::server
