#pragma once
// The one product-server client, registered as managed state at start-up.
// Copies share one state: the two HTTP clients, the settings, the cookie
// store, the tokens, the token-refresh lock, the shutdown state and the
// transfer clients.
//
// Every server operation follows one request frame: a single attempt
// `<op>_once` (settings snapshot, URL = base URL without trailing "/" + a
// "/v0/" path, bearer, send, status mapping with 401 as NotAuthenticated)
// run through `with_auth_retry`, which re-authenticates once and makes
// exactly one more attempt when the first failed with NotAuthenticated.
//
// While an update is being installed the client must not refresh or rotate
// its tokens: the refresh token on disk is what the next process signs in
// with. `begin_update_install` waits for a refresh in progress to end (the
// token-refresh lock) and then moves the shutdown state from 0 to 1; the
// refresh code checks it under that same lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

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

class CookieStore;
struct TransferHttp;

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

// The values of the shutdown state: running, an update is being installed,
// the application is shutting down. It only grows, except that a given-up
// update install goes back from 1 to 0.
inline constexpr std::uint8_t kRunning = 0;
inline constexpr std::uint8_t kInstallingUpdate = 1;
inline constexpr std::uint8_t kShuttingDown = 2;

class TavikServerClient {
public:
    // Builds `http` (with `cookie_jar`, none: no cookies) and
    // `http_no_cookies`; fails only when an HTTP client cannot be built.
    static std::expected<TavikServerClient, ServerError> create(ServerConfig config,
                                                                std::shared_ptr<CookieStore> cookie_jar);
    static std::expected<TavikServerClient, ServerError> create(ServerConfig config);

    // Stored for events and file saving; replaces an earlier handle.
    void attach_app_handle(platform::AppHandle* app);
    platform::AppHandle* app_handle() const;

    // A copy of the current settings, under the settings read lock.
    runtime::Task<ServerConfig> config_snapshot() const;
    // Writes "server.json" (0600) with the settings as this build uses them
    // and then applies them; requests already under way keep the ones they
    // copied. A base URL `validate_base_url` refuses is InvalidUrl, and then
    // nothing is written or changed.
    runtime::Task<std::expected<void, ServerError>> update_config(platform::AppHandle* app, ServerConfig config);
    runtime::Task<std::expected<void, ServerError>> update_config(ServerConfig config);

    // ---- Bearers and re-authentication -----------------------------------
    // The token a request carries: the configured API key when there is one,
    // else the access token, else empty. Never fails.
    runtime::Task<std::string> effective_bearer() const;
    // effective_bearer, refused with NotAuthenticated when blank.
    runtime::Task<std::expected<std::string, ServerError>> user_bearer() const;
    // A copy of the access token, expired or not.
    runtime::Task<std::optional<std::string>> access_token_snapshot() const;
    // The recovery after a 401: obtains a fresh access token once (under the
    // token-refresh lock); `failed_bearer` is the token the failed attempt
    // used.
    runtime::Task<std::expected<void, ServerError>> recover_auth_for_retry(
        std::string locale, std::optional<std::string> failed_bearer) const;

    // ---- The request frame -------------------------------------------------
    // The two HTTP clients: `http` sends and stores the cookie store's
    // cookies, `http_no_cookies` neither sends nor stores any.
    const HttpClient& http() const;
    const HttpClient& http_no_cookies() const;
    // The shared cookie store (none when the client was built without one).
    const std::shared_ptr<CookieStore>& cookie_jar() const;

    // A request of `method` to the settings' base URL (trailing "/"
    // removed) + `path` (beginning "/v0/", query included), without bearer.
    runtime::Task<Request> request_to(std::string method, std::string path) const;
    // The same with "Authorization: Bearer" from user_bearer; its failure
    // (NotAuthenticated) comes back and nothing is to be sent.
    runtime::Task<std::expected<Request, ServerError>> user_request(std::string method, std::string path) const;
    // Sends on `http` (with cookies) or `http_no_cookies`, on the blocking
    // pool; a transport failure is Network with the HTTP client's message.
    runtime::Task<std::expected<HttpResponse, ServerError>> send(Request request) const;
    runtime::Task<std::expected<HttpResponse, ServerError>> send_no_cookies(Request request) const;
    static runtime::Task<std::expected<HttpResponse, ServerError>> send_on(const HttpClient& client, Request request);

    // The frame's one-retry wrapper. `once` is a callable answering
    // runtime::Task<std::expected<T, ServerError>>; it is called again for
    // the second attempt, so it must rebuild bodies and files from what it
    // captured. Callers pass a named lambda (not a temporary: see the GCC 12
    // note in runtime.hpp).
    template <typename Once>
    auto with_auth_retry(std::string locale, Once once) const -> std::invoke_result_t<Once&>;
    template <typename Once>
    auto with_auth_retry(Once once) const -> std::invoke_result_t<Once&> {
        return with_auth_retry(std::string("en"), std::move(once));
    }

    // ---- Transfers ---------------------------------------------------------
    // The transfer clients, built on the first call and then kept.
    std::expected<std::shared_ptr<const TransferHttp>, ServerError> transfer_http() const;

    // ---- Tokens ------------------------------------------------------------
    // The lock every token refresh or rotation holds while it runs.
    runtime::Task<runtime::AsyncMutex::Guard> lock_token_refresh() const;
    runtime::AsyncMutex& refresh_lock() const;

    // Returns at once when the shutdown state is not 0; otherwise waits for
    // the token-refresh lock and moves it from 0 to 1.
    runtime::Task<void> begin_update_install() const;
    // As above, but `claim` is asked under the lock just before the state
    // is set, and when it answers false the state is left alone (the caller
    // gave up waiting). Answers whether the state was set (or already was)
    // for this call. `claim` must outlive the wait.
    runtime::Task<bool> begin_update_install_if(const std::function<bool()>& claim) const;
    bool update_install_in_progress() const;
    // Moves the state from 1 back to 0 (the install was given up); answers
    // whether it was 1.
    bool end_update_install() const;
    // 0 running, 1 installing an update, 2 shutting down.
    std::uint8_t shutdown_state() const;
    std::atomic<std::uint8_t>& shutdown_state_cell() const;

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

    // The shared state, for the files that implement parts of this class
    // (server/client_state.hpp).
    struct Shared;
    Shared& shared() const { return *shared_; }

private:
    explicit TavikServerClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

template <typename Once>
auto TavikServerClient::with_auth_retry(std::string locale, Once once) const -> std::invoke_result_t<Once&> {
    const std::optional<std::string> before = co_await access_token_snapshot();
    auto first = co_await once();
    if (first || first.error().kind != ServerError::Kind::NotAuthenticated) co_return first;
    std::optional<std::string> failed = before;
    auto recovered = co_await recover_auth_for_retry(std::move(locale), std::move(failed));
    if (!recovered) co_return std::unexpected(std::move(recovered.error()));
    co_return co_await once();
}

}  // namespace tavik::server
