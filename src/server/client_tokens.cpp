// The client's token fields and bearer getters in their least form: the
// token state with refresh, expiry and back-off grows here or replaces
// this file.

#include <mutex>
#include <shared_mutex>

#include "server/client.hpp"
#include "server/client_state.hpp"
#include "server/token_store.hpp"

namespace tavik::server {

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

runtime::Task<std::expected<std::string, ServerError>> TavikServerClient::user_bearer() const {
    std::string bearer = co_await effective_bearer();
    const bool blank = bearer.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
    if (blank) co_return std::unexpected(ServerError::not_authenticated());
    co_return bearer;
}

runtime::Task<std::optional<std::string>> TavikServerClient::access_token_snapshot() const {
    std::lock_guard lock(shared_->token_mutex);
    co_return shared_->access_token;
}

runtime::Task<std::expected<void, ServerError>> TavikServerClient::recover_auth_for_retry(
    std::string, std::optional<std::string> failed_bearer) const {
    // Without a refresh engine the only recovery is a token someone else
    // installed while the attempt ran.
    auto guard = co_await shared_->refresh_lock.lock();
    std::optional<std::string> now;
    {
        std::lock_guard lock(shared_->token_mutex);
        now = shared_->access_token;
    }
    if (now && !now->empty() && now != failed_bearer) co_return std::expected<void, ServerError>{};
    co_return std::unexpected(ServerError::not_authenticated());
}

std::optional<std::string> TavikServerClient::refresh_token() const {
    std::lock_guard lock(shared_->token_mutex);
    return shared_->refresh_token;
}

void TavikServerClient::set_refresh_token(std::optional<std::string> token) const {
    std::lock_guard lock(shared_->token_mutex);
    shared_->refresh_token = std::move(token);
}

void TavikServerClient::set_access_token(std::optional<std::string> token) const {
    std::lock_guard lock(shared_->token_mutex);
    shared_->access_token = std::move(token);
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

}  // namespace tavik::server
