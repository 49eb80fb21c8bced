#include "mcp_connector/account_requests.hpp"

#include "mcp_connector/account_jobs.hpp"
#include "mcp_connector/dreamina_accounts.hpp"
#include "mcp_connector/dreamina_login.hpp"
#include "mcp_connector/sessions.hpp"
#include "mcp_connector/store.hpp"

namespace tavik::mcp_connector::account_requests {
namespace {

constexpr std::string_view kDreaminaAccountsMissing = "Dreamina accounts are not available in this build";

// The key of the account a request resolves to: the named one, else the
// scope's, else the active one, when it is connected.
runtime::Task<std::expected<std::string, std::string>> resolved_key_of(const AccountScope& scope, ConnectorId connector,
                                                                       std::optional<std::string> requested) {
    if (connector == ConnectorId::dreamina) {
        auto account = co_await dreamina_accounts::selected(scope, std::move(requested));
        if (!account) co_return std::unexpected(std::move(account.error()));
        co_return std::move(account->key);
    }
    if (requested) {
        auto account = co_await store::selected(connector, std::move(requested));
        if (!account) co_return std::unexpected(std::move(account.error()));
        co_return std::move(account->key);
    }
    auto account = co_await selected(scope, connector);
    if (!account) co_return std::unexpected(std::move(account.error()));
    co_return std::move(account->key);
}

runtime::Task<std::expected<std::optional<std::string>, std::string>> legacy_key_of(ConnectorId connector) {
    if (connector == ConnectorId::dreamina) {
        auto accounts = co_await store::accounts_for<ProfileCredential>(connector);
        if (!accounts) co_return std::unexpected(std::move(accounts.error()));
        co_return accounts->legacy_account;
    }
    auto accounts = co_await store::accounts_for<ConnectorCredential>(connector);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    co_return accounts->legacy_account;
}

bool polls_a_result(std::string_view name) {
    return name.size() >= 11 && (name.ends_with("_job_status") || name.ends_with("_get_result"));
}

// Whether a generation call only asks for a quote: "get_cost" true in its
// "params", or in the arguments themselves when there are no "params".
bool asks_only_for_cost(const nlohmann::json& arguments) {
    if (!arguments.is_object()) return false;
    const auto params = arguments.find("params");
    const nlohmann::json& holder = params != arguments.end() ? *params : arguments;
    if (!holder.is_object()) return false;
    const auto cost = holder.find("get_cost");
    return cost != holder.end() && cost->is_boolean() && cost->get<bool>();
}

}  // namespace

std::optional<std::string> current_key(const AccountScope& scope, ConnectorId connector) {
    if (scope.connector && *scope.connector == connector) return scope.key;
    return std::nullopt;
}

runtime::Task<std::expected<SavedAccount<ConnectorCredential>, std::string>> selected(const AccountScope& scope,
                                                                                     ConnectorId connector) {
    if (connector == ConnectorId::dreamina) co_return std::unexpected(std::string(kDreaminaAccountsMissing));
    std::optional<std::string> key = current_key(scope, connector);
    co_return co_await store::selected(connector, std::move(key));
}

runtime::Task<std::expected<std::string, std::string>> active_key(const AccountScope& scope, ConnectorId connector) {
    co_return co_await resolved_key_of(scope, connector, std::nullopt);
}

runtime::Task<std::expected<ToolReply, std::string>> call(const AccountScope& scope, std::optional<std::string> key,
                                                          std::string name, nlohmann::json arguments) {
    const auto connector = from_tool_name(name);
    if (!connector) co_return std::unexpected("not a connector tool: " + name);
    if (*connector == ConnectorId::dreamina) {
        // The sign-in from before several accounts were kept is adopted on
        // first use.
        auto adopted = co_await dreamina_accounts::ensure_legacy();
        if (!adopted) co_return std::unexpected(std::move(adopted.error()));
    }
    nlohmann::json copied = arguments;
    std::optional<account_jobs::BoundJob> bound;
    if (copied.is_object()) {
        auto at = copied.find("jobId");
        if (at == copied.end()) at = copied.find("submit_id");
        if (at != copied.end()) bound = account_jobs::unbind(*at);
    }
    std::optional<std::string> legacy;
    if (!bound && polls_a_result(name)) {
        auto older = co_await legacy_key_of(*connector);
        if (!older) co_return std::unexpected(std::move(older.error()));
        legacy = std::move(*older);
    }
    std::optional<std::string> requested = bound ? std::optional<std::string>(bound->key) : key ? key : legacy;
    auto chosen = co_await resolved_key_of(scope, *connector, std::move(requested));
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    std::string resolved = std::move(*chosen);
    if (bound) copied["jobId"] = bound->job_id;
    AccountScope pinned;
    pinned.connector = *connector;
    pinned.key = resolved;
    const bool quote_only = asks_only_for_cost(copied);
    std::string inner_name = name;
    auto reply = co_await call_full_inner(pinned, std::move(inner_name), std::move(copied));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const std::string_view tool = std::string_view(name).substr(mcp_connector::key(*connector).size() + 1);
    if ((tool == "generate_image" || tool == "generate_video") && !quote_only && !reply->is_error) {
        account_jobs::bind_jobs(reply->structured, reply->text, resolved);
    }
    co_return std::move(*reply);
}

}  // namespace tavik::mcp_connector::account_requests
