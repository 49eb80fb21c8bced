#pragma once
// The one product-server client, registered as managed state at start-up.
// Copies share one state: the settings, the tokens, the token-refresh lock
// and the update-install flag.
//
// While an update is being installed the client must not refresh or rotate
// its tokens: the refresh token on disk is what the next process signs in
// with. `begin_update_install` waits for a refresh in progress to end (the
// token-refresh lock) and then sets the flag; the refresh code checks it
// under that same lock.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "server/http_client.hpp"
#include "server/server_config.hpp"
#include "server/server_error.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::server {

class TavikServerClient {
public:
    // Fails only when the HTTP client cannot be built.
    static std::expected<TavikServerClient, ServerError> create(ServerConfig config);

    // Stored for events and token storage.
    void attach_app_handle(platform::AppHandle* app);

    // A copy of the current settings, under the settings read lock.
    runtime::Task<ServerConfig> config_snapshot() const;
    // Applies new settings; requests already under way keep the ones they
    // copied.
    runtime::Task<std::expected<void, ServerError>> update_config(ServerConfig config);

    // The token a request carries: the configured API key when there is one,
    // else the access token, else empty. Never fails.
    runtime::Task<std::string> effective_bearer() const;

    // The client's HTTP client, with its common settings.
    const HttpClient& http() const;

    // The lock every token refresh or rotation holds while it runs.
    runtime::Task<runtime::AsyncMutex::Guard> lock_token_refresh() const;

    // Returns at once when the flag is set; otherwise waits for the
    // token-refresh lock, sets the flag and releases the lock.
    runtime::Task<void> begin_update_install() const;
    // As above, but `claim` is asked under the lock just before the flag is
    // set, and when it answers false the flag is left alone (the caller gave
    // up waiting). Answers whether the flag was set (or already was) for
    // this call.
    // `claim` must outlive the wait.
    runtime::Task<bool> begin_update_install_if(const std::function<bool()>& claim) const;
    bool update_install_in_progress() const;
    // Clears the flag; answers whether it was set.
    bool end_update_install() const;

    // The refresh token the client holds for its next refresh, if any.
    std::optional<std::string> refresh_token() const;
    void set_refresh_token(std::optional<std::string> token) const;
    void set_access_token(std::optional<std::string> token) const;
    // Takes up the refresh token an earlier run stored, unless the client
    // already holds one; answers whether it did. The stored token is read
    // on the blocking pool.
    runtime::Task<bool> restore_persisted_refresh_token() const;

private:
    struct Shared;
    explicit TavikServerClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace tavik::server
