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
#include "server/cookie_jar.hpp"
#include "server/http_client.hpp"
#include "server/server_config.hpp"
#include "server/server_error.hpp"
#include "server/team_sync_binding.hpp"
#include "server/token_state.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::server::types {
struct AuthTokenResponse;
}

namespace tavik::server {

struct TransferHttp;
// server/projects.hpp
struct ProjectRecord;
struct ProjectCreateBody;
struct ProjectUpdateBody;

// What one operation captured of the signed-in account: the token it sends,
// the account GET /v0/auth/me confirmed for it, the server (base URL without
// trailing "/") and the sign-in generation. The token is a secret: never log
// a bearer.
struct AccountBearer {
    std::string user_id;
    std::string access_token;
    std::string base_url;
    std::uint64_t epoch = 0;

    friend bool operator==(const AccountBearer&, const AccountBearer&) = default;
};

// The values of the shutdown state: running, an update is being installed,
// the application is shutting down. It only grows, except that a given-up
// update install goes back from 1 to 0.
inline constexpr std::uint8_t kRunning = 0;
inline constexpr std::uint8_t kInstallingUpdate = 1;
inline constexpr std::uint8_t kShuttingDown = 2;

class TavikServerClient {
public:
    // Builds `http` (with `cookie_jar`) and `http_no_cookies`; fails only
    // when an HTTP client cannot be built. Without a jar the client makes
    // its own, empty one.
    static std::expected<TavikServerClient, ServerError> create(ServerConfig config,
                                                                std::shared_ptr<CookieJar> cookie_jar);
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

    // ---- The request frame -------------------------------------------------
    // The two HTTP clients: `http` sends and stores the cookie store's
    // cookies, `http_no_cookies` neither sends nor stores any.
    const HttpClient& http() const;
    const HttpClient& http_no_cookies() const;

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

    // ---- Token state and bearer selection (token_state.cpp) ----
    //
    // Field reads and writes never wait on a refresh: each takes its own
    // short lock for one copy. They are plain calls rather than tasks for
    // that reason; everything that may send a request is a task.

    // A copy of the access token, expired or not.
    std::optional<std::string> access_token_snapshot() const;
    std::optional<std::string> refresh_token_snapshot() const;
    // The access token unless its known expiry has been reached.
    std::optional<std::string> live_access_token() const;
    // A known expiry at most 60 s ahead (or past); false when unknown.
    bool access_token_is_stale() const;
    void set_access_token(std::optional<std::string> token) const;
    // now + `expires_in` seconds; 0 or less makes the expiry unknown.
    void set_token_expiry(std::int64_t expires_in) const;

    // The bearer for a call that takes a user token or the API key: renews
    // a stale or missing access token first (once, shared by concurrent
    // callers, never while backoff holds), then the live token, else the
    // held (even expired) token, else the settings' API key, maybe empty.
    // Never fails.
    runtime::Task<std::string> effective_bearer() const;
    // effective_bearer(), refused with NotAuthenticated when blank.
    runtime::Task<std::expected<std::string, ServerError>> user_bearer() const;
    // Stops refreshes and token installs for good (after any refresh in
    // progress has ended): the shutdown state becomes 2. Called once by the
    // exit persistence.
    runtime::Task<void> begin_shutdown() const;

    // The sign-in generation: moves on at every sign-in, logout and refresh
    // answer without a user, so that bearers of the old session stop being
    // current.
    std::uint64_t auth_epoch() const;
    // Answers the new generation.
    std::uint64_t bump_auth_epoch() const;

    // Tests replace the wall clock and the proactive refresh's timer.
    void set_token_clock(std::shared_ptr<const TokenClock> clock) const;
    std::shared_ptr<const TokenClock> token_clock() const;

    // ---- Token refresh (token_refresh.cpp) ----

    // The locked refresh: takes the refresh lock, then
    // refresh_tokens_locked. The grant is answered even when it was not
    // installed (session changed meanwhile).
    runtime::Task<std::expected<types::AuthTokenResponse, ServerError>> refresh_tokens(std::string locale) const;
    // The caller holds the refresh lock: refresh token first, the refresh
    // cookie after a 401; clears a refused token and tells the page the
    // session expired when the cookie fails too.
    runtime::Task<std::expected<types::AuthTokenResponse, ServerError>> refresh_tokens_locked(
        std::string locale) const;
    // One POST /v0/auth/refresh: with the token as bearer (no cookies), or
    // without one through the cookie jar.
    runtime::Task<std::expected<types::AuthTokenResponse, ServerError>> refresh_tokens_once(
        std::string locale, std::optional<std::string> refresh_token) const;
    // Installs a grant under the refresh lock unless shutting down or the
    // generation moved on since `epoch_at_start`; a new session
    // (`same_session` false) bumps the generation.
    runtime::Task<void> apply_token_locked(types::AuthTokenResponse grant, std::uint64_t epoch_at_start,
                                           bool same_session) const;
    // Bearer selection's refresh; the caller holds the refresh lock.
    runtime::Task<std::expected<void, ServerError>> refresh_with_token(std::string refresh_token) const;
    // Reads and installs a refresh answer (the bearer path's record).
    runtime::Task<std::expected<void, ServerError>> apply_refresh_response(std::string body) const;
    // After a 401: answers at once when a different live token is already
    // held, else refreshes once under the refresh lock.
    runtime::Task<std::expected<void, ServerError>> recover_auth_for_retry(
        std::string locale, std::optional<std::string> failed_bearer) const;

    // ---- Backoff, proactive refresh, session expiry (refresh_schedule.cpp) ----

    // Records one more failed bearer refresh; answers the delay in seconds.
    runtime::Task<std::uint64_t> note_refresh_failure() const;
    bool refresh_backoff_active() const;
    void clear_refresh_backoff() const;
    std::optional<RefreshBackoff> refresh_backoff() const;
    // The proactive refresh task's body: waits `delay`, then refreshes
    // unless shutting down or the generation is no longer `epoch`.
    static runtime::Task<void> schedule_proactive_refresh(TavikServerClient client, std::chrono::seconds delay,
                                                          std::uint64_t epoch, ProactiveRefreshHandle handle);
    // Stores `handle` as the one scheduled refresh, cancelling the one it
    // replaces.
    void swap_proactive_refresh(std::optional<ProactiveRefreshHandle> handle) const;
    bool has_proactive_refresh() const;
    // "auth-session-expired" (payload null) to every window, once a handle
    // is attached.
    void emit_session_expired() const;

    // ---- Refresh-token store (token_store.cpp) ----

    // Replaces the held refresh token; a new one is saved in the background,
    // none deletes the stored copy if it still holds the old token (waited
    // for).
    runtime::Task<void> set_refresh_token(std::optional<std::string> token) const;
    // Replaces it and waits until the save has run.
    runtime::Task<void> set_refresh_token_durable(std::string token) const;
    // Stores the held refresh token unless the file holds it already (or
    // none is held), and settles any background save still owed. Blocks.
    void persist_refresh_token() const;
    // Takes up the refresh token an earlier run stored, unless the client
    // already holds one; answers whether it did.
    runtime::Task<bool> restore_persisted_refresh_token() const;

    // ---- Cookie jar (cookies.cpp) ----

    const std::shared_ptr<CookieJar>& cookie_jar() const;
    // A background save of the jar; nothing before a handle is attached.
    void persist_cookies_soon() const;
    bool has_refresh_cookie(const std::string& url) const;
    std::vector<RefreshCookieRecord> sent_refresh_cookies(const std::string& url) const;
    // Removes the listed refresh cookies the server refused, unless the
    // session changed since `epoch` or the server replaced them.
    void drop_dead_refresh_cookie(const std::vector<RefreshCookieRecord>& sent, std::uint64_t epoch) const;

    // ---- Account bearers (account_bearer.cpp) ----

    // The signed-in account's bearer for one operation. Answered from memory
    // while the token, server, generation and cached identity are unchanged;
    // else confirmed with GET /v0/auth/me, which also caches the identity.
    runtime::Task<std::expected<AccountBearer, ServerError>> capture_account_bearer(std::string locale = "en") const;
    // False once the generation moved on, the server changed (trailing "/"
    // aside) or the cached identity names another account. No request.
    runtime::Task<bool> account_bearer_is_current(const AccountBearer& bearer) const;
    std::optional<AccountBearer> verified_account_for(const std::string& access_token, const std::string& base_url,
                                                      std::uint64_t epoch) const;
    // A fresh bearer of the owner's account, server and session (its token
    // may be newer); AuthSessionChanged otherwise.
    runtime::Task<std::expected<AccountBearer, ServerError>> steering_account_bearer(const AccountBearer& owner,
                                                                                   std::string locale) const;

    // ---- Project records (projects.cpp): one attempt each ----
    // With the ordinary bearer (effective_bearer) on the configured server.
    runtime::Task<std::expected<std::vector<ProjectRecord>, ServerError>> list_projects() const;
    runtime::Task<std::expected<ProjectRecord, ServerError>> get_project(std::string id) const;
    runtime::Task<std::expected<ProjectRecord, ServerError>> create_project(ProjectCreateBody body) const;
    runtime::Task<std::expected<ProjectRecord, ServerError>> update_project(std::string id,
                                                                            ProjectUpdateBody body) const;
    // Any 2xx is success; every other status (401 and 403 too) BadStatus.
    runtime::Task<std::expected<void, ServerError>> delete_project(std::string id) const;
    // GET /v0/projects/{id} on the bearer's server with its token; an unknown
    // project is BadStatus 404.
    runtime::Task<std::expected<ProjectRecord, ServerError>> get_project_with_account(const AccountBearer& bearer,
                                                                                    std::string id) const;
    // POST /v0/projects on the bearer's server with its token.
    runtime::Task<std::expected<ProjectRecord, ServerError>> create_project_with_account(
        const AccountBearer& bearer, ProjectCreateBody body) const;

    // One call of the collaboration API (server/teams.cpp): `method` GET,
    // POST, PUT, PATCH or DELETE, `path` below the base URL beginning "/v0/",
    // the JSON body when given, with the signed-in user's bearer. A 401 is
    // recovered once and the call made once more; any other non-2xx is
    // BadStatus; a 2xx answer is its trimmed JSON text (empty: null).
    runtime::Task<std::expected<nlohmann::json, ServerError>> team_api(std::string method, std::string path,
                                                                       std::optional<nlohmann::json> body) const;
    // The same with a captured bearer (its token, its server), one attempt:
    // a 401 is NotAuthenticated at once, no refresh. The request gives up
    // after 60 seconds.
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
    TokenState& tokens() const;
    runtime::Task<std::expected<void, ServerError>> refresh_with_cookie_jar(std::string url) const;

    explicit TavikServerClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

template <typename Once>
auto TavikServerClient::with_auth_retry(std::string locale, Once once) const -> std::invoke_result_t<Once&> {
    const std::optional<std::string> before = access_token_snapshot();
    auto first = co_await once();
    if (first || first.error().kind != ServerError::Kind::NotAuthenticated) co_return first;
    std::optional<std::string> failed = before;
    auto recovered = co_await recover_auth_for_retry(std::move(locale), std::move(failed));
    if (!recovered) co_return std::unexpected(std::move(recovered.error()));
    co_return co_await once();
}

}  // namespace tavik::server
