#include "server/client.hpp"

#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "server/identity_cache.hpp"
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
    std::atomic<std::uint64_t> auth_epoch{0};
    mutable std::mutex verified_mutex;
    std::optional<AccountBearer> verified_account;  // guarded by verified_mutex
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

std::uint64_t TavikServerClient::auth_epoch() const { return shared_->auth_epoch.load(); }

void TavikServerClient::bump_auth_epoch() const { shared_->auth_epoch.fetch_add(1); }

void TavikServerClient::set_access_token(std::optional<std::string> token) const {
    std::lock_guard lock(shared_->token_mutex);
    shared_->access_token = std::move(token);
}

}  // namespace tavik::server

namespace tavik::server {

std::optional<AccountBearer> TavikServerClient::verified_account_for(const std::string& access_token,
                                                                     const std::string& base_url,
                                                                     std::uint64_t epoch) const {
    std::optional<AccountBearer> copy;
    {
        std::lock_guard lock(shared_->verified_mutex);
        copy = shared_->verified_account;
    }
    if (!copy) return std::nullopt;
    auto identity = identity_cache::load();
    if (copy->access_token != access_token || copy->base_url != base_url || copy->epoch != epoch || !identity ||
        identity->user_id != copy->user_id) {
        return std::nullopt;
    }
    return copy;
}

runtime::Task<std::expected<AccountBearer, ServerError>> TavikServerClient::capture_account_bearer(
    std::string locale) const {
    const std::uint64_t start_epoch = shared_->auth_epoch.load();
    const ServerConfig start_config = co_await config_snapshot();
    const std::string base = start_config.normalized_base();
    (void)co_await restore_persisted_refresh_token();
    std::optional<std::string> token;
    {
        std::lock_guard lock(shared_->token_mutex);
        token = shared_->access_token;
    }
    // No refresh engine yet: without a live access token nobody is signed in.
    if (!token || token->empty()) co_return std::unexpected(ServerError::not_authenticated());

    if (auto known = verified_account_for(*token, base, start_epoch)) co_return std::move(*known);

    const std::string url = base + "/v0/auth/me";
    const HttpClient* http = &shared_->http;
    const std::string bearer_token = *token;
    std::vector<std::pair<std::string, std::string>> headers{{"X-Tavik-Locale", locale}};
    auto fetch = [http, url, bearer_token, headers]() { return http->get(url, bearer_token, headers); };
    auto answer = co_await runtime::spawn_blocking(std::move(fetch));
    if (!answer) co_return std::unexpected(ServerError::network(answer.error()));
    if (answer->status == 401) co_return std::unexpected(ServerError::not_authenticated());
    if (answer->status != 200) {
        co_return std::unexpected(ServerError::bad_status(static_cast<std::uint16_t>(answer->status), answer->body));
    }
    auto user = json::from_text<types::UserResponse>(answer->body);
    if (!user) co_return std::unexpected(ServerError::network("error decoding response body: " + user.error().to_string()));

    AccountBearer bearer{user->user_id, *token, base, start_epoch};
    if (shared_->auth_epoch.load() != start_epoch) co_return std::unexpected(ServerError::auth_session_changed());
    const ServerConfig end_config = co_await config_snapshot();
    if (end_config.normalized_base() != base) {
        co_return std::unexpected(ServerError::auth_session_changed());
    }
    co_await identity_cache::save(std::move(*user));
    {
        std::lock_guard lock(shared_->verified_mutex);
        shared_->verified_account = bearer;
    }
    co_return bearer;
}

runtime::Task<bool> TavikServerClient::account_bearer_is_current(const AccountBearer& bearer) const {
    if (shared_->auth_epoch.load() != bearer.epoch) co_return false;
    const ServerConfig config = co_await config_snapshot();
    if (config.normalized_base() != bearer.base_url) co_return false;
    auto identity = identity_cache::load();
    co_return identity && identity->user_id == bearer.user_id;
}

namespace {

runtime::Task<std::expected<HttpResponse, ServerError>> send(const HttpClient* http, std::string method,
                                                            std::string url, std::string token,
                                                            std::optional<std::string> body) {
    auto work = [http, method = std::move(method), url = std::move(url), token = std::move(token),
                 body = std::move(body)]() -> std::expected<HttpResponse, std::string> {
        if (method == "GET") return http->get(url, token);
        return http->post_json(url, token, body.value_or("{}"));
    };
    auto answer = co_await runtime::spawn_blocking(std::move(work));
    if (!answer) co_return std::unexpected(ServerError::network(answer.error()));
    co_return std::move(*answer);
}

}  // namespace

runtime::Task<std::expected<ProjectRecord, ServerError>> TavikServerClient::get_project_with_account(
    const AccountBearer& bearer, std::string id) const {
    // The id may come from a project file: it must not reach another path.
    if (!is_path_safe_id(id)) co_return std::unexpected(ServerError::invalid_url("unacceptable project id"));
    // Named locals, not temporaries, across the co_await: GCC 12 destroys
    // some temporaries of an awaited full-expression twice.
    std::string method = "GET";
    std::string url = bearer.base_url + "/v0/projects/" + id;
    std::string token = bearer.access_token;
    std::optional<std::string> none;
    auto answer = co_await send(&shared_->http, std::move(method), std::move(url), std::move(token), std::move(none));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_ok(*answer);
}

runtime::Task<std::expected<ProjectRecord, ServerError>> TavikServerClient::create_project_with_account(
    const AccountBearer& bearer, ProjectCreateBody body) const {
    std::string method = "POST";
    std::string url = bearer.base_url + "/v0/projects";
    std::string token = bearer.access_token;
    std::optional<std::string> text = encode_project_create_body(body);
    auto answer = co_await send(&shared_->http, std::move(method), std::move(url), std::move(token), std::move(text));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_ok(*answer);
}

runtime::Task<std::expected<nlohmann::json, ServerError>> TavikServerClient::team_api(
    std::string method, std::string path, std::optional<nlohmann::json> body) const {
    if (method != "GET" && method != "POST") co_return std::unexpected(ServerError::refused("unsupported method " + method));
    if (path.rfind("/v0/", 0) != 0) co_return std::unexpected(ServerError::invalid_url("path must begin with /v0/"));
    std::string token;
    {
        std::lock_guard lock(shared_->token_mutex);
        token = shared_->access_token.value_or(std::string());
    }
    if (token.empty()) co_return std::unexpected(ServerError::not_authenticated());
    const ServerConfig config = co_await config_snapshot();
    const std::string base = config.normalized_base();
    std::optional<std::string> text;
    if (body) text = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string url = base + path;
    auto answer = co_await send(&shared_->http, std::move(method), std::move(url), std::move(token), std::move(text));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // There is no session refresh to retry with yet: a 401 ends the call.
    if (answer->status == 401) co_return std::unexpected(ServerError::not_authenticated());
    if (answer->status == 403) co_return std::unexpected(ServerError::forbidden(answer->body));
    if (answer->status < 200 || answer->status > 299) {
        co_return std::unexpected(ServerError::bad_status(static_cast<std::uint16_t>(answer->status), answer->body));
    }
    if (answer->body.empty()) co_return nlohmann::json();
    auto value = nlohmann::json::parse(answer->body, nullptr, false);
    if (value.is_discarded()) co_return std::unexpected(ServerError::network("error decoding response body"));
    co_return value;
}

runtime::Task<std::expected<nlohmann::json, ServerError>> TavikServerClient::team_api_with_account(
    const AccountBearer& bearer, std::string method, std::string path, std::optional<nlohmann::json> body) const {
    if (method != "GET" && method != "POST" && method != "DELETE") {
        co_return std::unexpected(ServerError::refused("unsupported method " + method));
    }
    if (path.rfind("/v0/", 0) != 0) co_return std::unexpected(ServerError::invalid_url("path must begin with /v0/"));
    if (bearer.access_token.empty()) co_return std::unexpected(ServerError::not_authenticated());
    HttpClient http = shared_->http;
    http.total_timeout = std::chrono::seconds(60);
    std::optional<std::string> text;
    if (body) text = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto work = [http, method = std::move(method), url = bearer.base_url + path, token = bearer.access_token,
                 text = std::move(text)]() -> std::expected<HttpResponse, std::string> {
        if (method == "GET") return http.get(url, token);
        if (method == "DELETE") return http.del(url, token);
        return http.post_json(url, token, text.value_or("{}"));
    };
    auto answer = co_await runtime::spawn_blocking(std::move(work));
    if (!answer) co_return std::unexpected(ServerError::network(answer.error()));
    if (answer->status == 401) co_return std::unexpected(ServerError::not_authenticated());
    if (answer->status < 200 || answer->status > 299) {
        co_return std::unexpected(ServerError::bad_status(static_cast<std::uint16_t>(answer->status), answer->body));
    }
    if (answer->body.empty()) co_return nlohmann::json();
    auto value = nlohmann::json::parse(answer->body, nullptr, false);
    if (value.is_discarded()) co_return std::unexpected(ServerError::serialization("error decoding response body"));
    co_return value;
}

runtime::Task<std::expected<TeamProjectSyncBinding, ServerError>>
TavikServerClient::verify_team_project_sync_binding_with_account(const AccountBearer& bearer,
                                                                 std::string project_id) const {
    if (!is_path_safe_id(project_id)) co_return std::unexpected(ServerError::invalid_url("unacceptable project id"));
    std::string method = "GET";
    std::string path = "/v0/collab/projects/" + project_id + "/sync-binding";
    std::optional<nlohmann::json> none;
    auto answer = co_await team_api_with_account(bearer, std::move(method), std::move(path), std::move(none));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_team_project_sync_binding(*answer);
}

runtime::Task<std::expected<nlohmann::json, ServerError>> TavikServerClient::get_project_workspace_revision(
    std::string project_id, std::string workspace_id, std::uint64_t revision) const {
    if (!is_path_safe_id(project_id) || !is_path_safe_id(workspace_id)) {
        co_return std::unexpected(ServerError::invalid_url("unacceptable project or workspace id"));
    }
    std::string method = "GET";
    std::string path = "/v0/collab/projects/" + project_id + "/workspaces/" + workspace_id + "/history/" +
                       std::to_string(revision);
    std::optional<nlohmann::json> none;
    co_return co_await team_api(std::move(method), std::move(path), std::move(none));
}

}  // namespace tavik::server
