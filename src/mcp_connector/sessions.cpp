#include "mcp_connector/sessions.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "mcp_connector/adapters.hpp"
#include "mcp_connector/broker.hpp"
#include "mcp_connector/connector_settings.hpp"
#include "mcp_connector/dreamina_accounts.hpp"
#include "mcp_connector/oauth_token.hpp"
#include "mcp_connector/pending_logins.hpp"
#include "mcp_connector/stdio.hpp"
#include "mcp_connector/store.hpp"
#include "runtime/sync.hpp"
#include "utils/log.hpp"

namespace tavik::mcp_connector {
namespace {

using Account = SavedAccount<ConnectorCredential>;

struct CachedTools {
    std::vector<ConnectorTool> tools;
    std::optional<std::string> account;
    std::chrono::steady_clock::time_point fetched_at;
};

// The sessions' share of the connector runtime, guarded by runtime_lock().
struct SessionMaps {
    std::map<std::tuple<ConnectorId, std::string, std::string>, std::string> sessions;
    std::map<std::pair<ConnectorId, std::string>, std::shared_ptr<runtime::AsyncMutex>> refresh_locks;
    std::map<ConnectorId, CachedTools> tool_cache;
};

SessionMaps& session_maps() {
    static SessionMaps maps;
    return maps;
}

std::shared_ptr<runtime::AsyncMutex> refresh_lock_of(ConnectorId connector, const std::string& key) {
    std::scoped_lock guard(runtime_lock());
    auto& slot = session_maps().refresh_locks[{connector, key}];
    if (!slot) slot = std::make_shared<runtime::AsyncMutex>();
    return slot;
}

std::int64_t unix_now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string sign_in_expired(ConnectorId connector) { return describe(connector, McpError::unauthorized()); }

ConnectorStatus unreadable_status(ConnectorId connector, std::string detail) {
    ConnectorStatus status;
    status.id = connector;
    status.label = std::string(label(connector));
    status.detail = std::move(detail);
    return status;
}

// The stdio child of the Dreamina account the scope (else the active
// account) names.
runtime::Task<std::expected<ProfileLocation, std::string>> dreamina_location_of(const AccountScope& scope) {
    auto account = co_await dreamina_accounts::selected(scope, std::nullopt);
    if (!account) co_return std::unexpected(std::move(account.error()));
    co_return dreamina_accounts::location(account->credential);
}

}  // namespace

runtime::Task<std::expected<Account, std::string>> access_token(const AccountScope& scope, ConnectorId connector,
                                                                std::optional<std::string> refused) {
    auto chosen = co_await account_requests::selected(scope, connector);
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    const std::string account_key = chosen->key;
    const std::shared_ptr<runtime::AsyncMutex> lock = refresh_lock_of(connector, account_key);
    auto guard = co_await lock->lock();
    std::optional<std::string> wanted = account_key;
    auto current = co_await store::selected(connector, std::move(wanted));
    if (!current) co_return std::unexpected(std::move(current.error()));
    const ConnectorCredential& old = current->credential;
    // Another call that met the same refusal renewed the token meanwhile.
    if (refused && old.access_token != *refused) co_return std::move(*current);
    const bool force = refused.has_value();
    if (!force) {
        const bool due = old.expires_at && unix_now_seconds() + kRefreshAhead >= *old.expires_at;
        if (!due) co_return std::move(*current);
    }
    if (!old.refresh_token) {
        if (force) co_return std::unexpected(sign_in_expired(connector));
        co_return std::move(*current);
    }
    utils::FormPairs form{{"grant_type", "refresh_token"},
                          {"refresh_token", *old.refresh_token},
                          {"client_id", old.client_id},
                          {"resource", old.resource}};
    std::string token_endpoint = old.token_endpoint;
    auto tokens = co_await oauth::token_request(std::move(token_endpoint), std::move(form));
    if (!tokens) co_return std::unexpected(std::move(tokens.error()));
    ConnectorCredential renewed = old;
    renewed.access_token = std::move(tokens->access_token);
    if (tokens->refresh_token) renewed.refresh_token = std::move(tokens->refresh_token);
    renewed.expires_at = tokens->expires_at;
    std::string expected_token = old.access_token;
    ConnectorCredential stored = renewed;
    std::string refreshed_key = account_key;
    auto written = co_await store::refresh(connector, std::move(refreshed_key), std::move(expected_token),
                                           std::move(stored));
    if (!written) co_return std::unexpected(std::move(written.error()));
    forget_session(connector);
    current->credential = std::move(renewed);
    co_return std::move(*current);
}

runtime::Task<std::expected<McpHttp, std::string>> session(const AccountScope& scope, ConnectorId connector,
                                                           std::optional<std::string> refused) {
    auto account = co_await access_token(scope, connector, std::move(refused));
    if (!account) co_return std::unexpected(std::move(account.error()));
    std::optional<std::string> remembered;
    {
        std::scoped_lock guard(runtime_lock());
        const auto& sessions = session_maps().sessions;
        const auto at = sessions.find({connector, account->key, account->credential.access_token});
        if (at != sessions.end()) remembered = at->second;
    }
    const std::string url = endpoint(connector);
    if (url.empty()) co_return std::unexpected(fmt::format("{} has no MCP endpoint configured", label(connector)));
    const bool resumed = remembered.has_value();
    McpHttp client(url, account->credential.access_token, std::move(remembered));
    if (resumed) co_return client;
    auto init = co_await client.initialize();
    if (!init) co_return std::unexpected(describe(connector, init.error()));
    if (client.session_id()) {
        std::scoped_lock guard(runtime_lock());
        session_maps().sessions[{connector, account->key, account->credential.access_token}] = *client.session_id();
    }
    co_return client;
}

runtime::Task<std::expected<std::vector<ConnectorTool>, std::string>> tools(const AccountScope& scope,
                                                                            ConnectorId connector) {
    auto active = co_await account_requests::active_key(scope, connector);
    std::optional<std::string> account_key;
    if (active) account_key = std::move(*active);
    {
        std::scoped_lock guard(runtime_lock());
        const auto& cache = session_maps().tool_cache;
        const auto at = cache.find(connector);
        if (at != cache.end() && at->second.account == account_key &&
            std::chrono::steady_clock::now() - at->second.fetched_at < kToolCacheLife) {
            co_return at->second.tools;
        }
    }
    if (!account_key) co_return std::unexpected(std::string("connector is not connected"));
    const AccountScope pinned = scope_of(connector, *account_key);
    std::expected<std::vector<nlohmann::json>, std::string> listed;
    if (connector == ConnectorId::dreamina) {
        auto where = co_await dreamina_location_of(pinned);
        if (!where) co_return std::unexpected(std::move(where.error()));
        listed = co_await stdio::list_tools(std::move(*where));
    } else {
        McpOperation<std::vector<nlohmann::json>> list = [](McpHttp& client) { return client.list_tools(); };
        listed = co_await with_session(pinned, connector, std::move(list));
    }
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    std::vector<ConnectorTool> found;
    for (const auto& entry : *listed) {
        if (auto tool = prefixed_tool(connector, entry)) found.push_back(std::move(*tool));
    }
    {
        std::scoped_lock guard(runtime_lock());
        session_maps().tool_cache[connector] = CachedTools{found, account_key, std::chrono::steady_clock::now()};
    }
    co_return found;
}

runtime::Task<std::expected<ToolReply, std::string>> call_full_inner(const AccountScope& scope, std::string name,
                                                                     nlohmann::json arguments) {
    const auto connector = from_tool_name(name);
    if (!connector) co_return std::unexpected("not a connector tool: " + name);
    std::string tool = name.substr(key(*connector).size() + 1);
    if (*connector == ConnectorId::dreamina) {
        auto where = co_await dreamina_location_of(scope);
        if (!where) co_return std::unexpected(std::move(where.error()));
        co_return co_await stdio::call_tool(std::move(*where), std::move(tool), std::move(arguments));
    }
    // Magnific, Runway and Kling hear the card's vocabulary in their own words.
    if (adapters::handles(*connector, tool)) {
        auto adapting = adapters::call(scope, *connector, std::move(tool), std::move(arguments));
        co_return co_await std::move(adapting);
    }
    McpOperation<ToolReply> call = [tool = std::move(tool), arguments = std::move(arguments)](McpHttp& client) {
        return client.call_tool_full(tool, arguments);
    };
    co_return co_await with_session(scope, *connector, std::move(call));
}

runtime::Task<std::expected<ToolReply, std::string>> call_full(std::string name, nlohmann::json arguments) {
    const AccountScope unscoped;
    co_return co_await account_requests::call(unscoped, std::nullopt, std::move(name), std::move(arguments));
}

runtime::Task<std::vector<ConnectorTool>> all_tools() {
    std::vector<ConnectorTool> offered;
    const std::vector<ConnectorId> ids = co_await connected();
    for (const ConnectorId id : ids) {
        const AccountScope unscoped;
        auto listed = co_await tools(unscoped, id);
        if (!listed) {
            log::warn("mcp_connector", fmt::format("mcp connector {}: tools unavailable: {}", key(id), listed.error()));
            continue;
        }
        for (auto& tool : *listed) {
            if (id == ConnectorId::higgsfield && tool.name == "higgsfield_models_explore") offered.push_back(std::move(tool));
        }
    }
    co_return offered;
}

runtime::Task<ConnectorStatus> status_of(ConnectorId connector) {
    if (connector == ConnectorId::dreamina) {
        auto snapshot = co_await dreamina_accounts::snapshot();
        if (!snapshot) co_return unreadable_status(connector, std::move(snapshot.error()));
        co_return std::move(*snapshot);
    }
    auto accounts = co_await store::accounts_for<ConnectorCredential>(connector);
    if (!accounts) co_return unreadable_status(connector, std::move(accounts.error()));
    ConnectorStatus status;
    status.id = connector;
    status.label = std::string(label(connector));
    const Account* active = accounts->active ? accounts->find(*accounts->active) : nullptr;
    status.connected = active != nullptr && CredentialKind<ConnectorCredential>::connected(active->credential);
    if (status.connected) status.account = active->credential.account;
    status.active_account = accounts->active;
    for (const auto& entry : accounts->entries) {
        status.accounts.push_back({entry.key, entry.credential.account,
                                   CredentialKind<ConnectorCredential>::connected(entry.credential), entry.info});
    }
    co_return status;
}

runtime::Task<std::vector<ConnectorStatus>> statuses() {
    std::vector<ConnectorStatus> all;
    for (const ConnectorId id : all_connectors) {
        auto one = co_await status_of(id);
        all.push_back(std::move(one));
    }
    co_return all;
}

runtime::Task<std::vector<ConnectorId>> connected() {
    std::vector<ConnectorId> ids;
    for (const ConnectorId id : all_connectors) {
        if (id == ConnectorId::dreamina) {
            auto status = co_await status_of(id);
            if (status.connected) ids.push_back(id);
            continue;
        }
        auto loaded = co_await store::load(id);
        if (loaded) ids.push_back(id);
    }
    co_return ids;
}

void forget_session(ConnectorId connector) {
    std::scoped_lock guard(runtime_lock());
    std::erase_if(session_maps().sessions, [&](const auto& entry) { return std::get<0>(entry.first) == connector; });
}

void forget(ConnectorId connector) {
    {
        std::scoped_lock guard(runtime_lock());
        std::erase_if(session_maps().sessions,
                      [&](const auto& entry) { return std::get<0>(entry.first) == connector; });
        session_maps().tool_cache.erase(connector);
    }
    broker::forget(connector);
}

}  // namespace tavik::mcp_connector
