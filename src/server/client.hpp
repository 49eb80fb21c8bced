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
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "server/http_client.hpp"
#include "server/projects.hpp"
#include "server/server_config.hpp"
#include "server/server_error.hpp"
#include "server/team_sync_binding.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::server {

// What one operation captured of the signed-in account: the token it sends,
// the account GET /v0/auth/me confirmed for it, the server (base URL without
// trailing "/") and the sign-in generation. The token is a secret: never log
// a bearer.
struct AccountBearer {
    std::string user_id;
    std::string access_token;
    std::string base_url;
    std::uint64_t epoch = 0;
};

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

    // The sign-in generation: moves on at every sign-in, logout and refresh
    // answer without a user, so that bearers of the old session stop being
    // current.
    std::uint64_t auth_epoch() const;
    void bump_auth_epoch() const;

    // The signed-in account's bearer for one operation. Answered from memory
    // while the token, server, generation and cached identity are unchanged;
    // else confirmed with GET /v0/auth/me, which also caches the identity.
    runtime::Task<std::expected<AccountBearer, ServerError>> capture_account_bearer(std::string locale = "en") const;
    // False once the generation moved on, the server changed (trailing "/"
    // aside) or the cached identity names another account. No request.
    runtime::Task<bool> account_bearer_is_current(const AccountBearer& bearer) const;
    std::optional<AccountBearer> verified_account_for(const std::string& access_token, const std::string& base_url,
                                                      std::uint64_t epoch) const;

    // GET /v0/projects/{id} on the bearer's server with its token; an unknown
    // project is BadStatus 404.
    runtime::Task<std::expected<ProjectRecord, ServerError>> get_project_with_account(const AccountBearer& bearer,
                                                                                    std::string id) const;
    // POST /v0/projects on the bearer's server with its token.
    runtime::Task<std::expected<ProjectRecord, ServerError>> create_project_with_account(
        const AccountBearer& bearer, ProjectCreateBody body) const;

    // One call of the collaboration API: `method` "GET" (no body) or "POST",
    // `path` below the base URL beginning "/v0/", with the signed-in
    // account's token. Answers the JSON of a 2xx answer.
    runtime::Task<std::expected<nlohmann::json, ServerError>> team_api(std::string method, std::string path,
                                                                       std::optional<nlohmann::json> body) const;
    // The same with a captured bearer (its token, its server) and "DELETE"
    // besides: 401 is NotAuthenticated, any other non-2xx BadStatus (403
    // included), an answer that is not JSON a Serialization error, an empty
    // answer null. The request gives up after 60 seconds.
    runtime::Task<std::expected<nlohmann::json, ServerError>> team_api_with_account(
        const AccountBearer& bearer, std::string method, std::string path,
        std::optional<nlohmann::json> body) const;
    // GET /v0/collab/projects/{project}/sync-binding with the bearer: the
    // team project's binding and the account's access to it. An id that
    // cannot stand as one path segment is refused before any request.
    runtime::Task<std::expected<TeamProjectSyncBinding, ServerError>> verify_team_project_sync_binding_with_account(
        const AccountBearer& bearer, std::string project_id) const;
    // GET /v0/collab/projects/{project}/workspaces/{workspace}/history/{revision}.
    runtime::Task<std::expected<nlohmann::json, ServerError>> get_project_workspace_revision(
        std::string project_id, std::string workspace_id, std::uint64_t revision) const;

private:
    struct Shared;
    explicit TavikServerClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace tavik::server
