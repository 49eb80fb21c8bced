#include "mcp_connector/account_info.hpp"

#include <fmt/format.h>

#include <functional>

#include "mcp_connector/account_requests.hpp"
#include "mcp_connector/client.hpp"
#include "mcp_connector/connector_settings.hpp"
#include "mcp_connector/dreamina_login.hpp"
#include "mcp_connector/provider_identity.hpp"
#include "mcp_connector/store.hpp"

namespace tavik::mcp_connector::account_info {
namespace {

constexpr std::string_view kIdentityUnavailable = "provider account identity unavailable";

}  // namespace

std::optional<std::string_view> identity_tool(ConnectorId connector) {
    if (connector == ConnectorId::runway) return "whoami";
    if (connector == ConnectorId::kling) return "who_am_i";
    return std::nullopt;
}

runtime::Task<std::expected<IdentifiedAccount, std::string>> identify(ConnectorId connector,
                                                                      ConnectorCredential credential) {
    IdentifiedAccount identified{std::move(credential), AccountInfo{}};
    const auto tool = identity_tool(connector);
    if (!tool) {
        const auto& account = identified.credential.account;
        if (account && account->starts_with("subject:")) identified.info.provider_id = account->substr(8);
        co_return identified;
    }
    McpHttp client(endpoint(connector), identified.credential.access_token, std::nullopt);
    auto init = co_await client.initialize();
    if (!init) co_return std::unexpected(std::string(kIdentityUnavailable));
    std::string tool_name(*tool);
    nlohmann::json no_arguments = nlohmann::json::object();
    auto reply = co_await client.call_tool_full(std::move(tool_name), std::move(no_arguments));
    if (!reply) co_return std::unexpected(std::string(kIdentityUnavailable));
    auto found = from_reply(connector, *reply);
    if (!found) co_return std::unexpected(std::move(found.error()));
    identified.credential.account = found->id;
    identified.info.provider_id = found->id;
    identified.info.provider_name = found->name;
    co_return identified;
}

runtime::Task<std::expected<AccountInfo, std::string>> read_or_update(ConnectorId connector, std::string key,
                                                                      std::optional<std::string> label, bool refresh) {
    InfoUpdate update;
    if (label) {
        auto value = label_value(*label);
        if (!value) co_return std::unexpected(std::move(value.error()));
        update.label.emplace(std::move(*value));
    }
    if (connector == ConnectorId::dreamina) {
        // Local profiles: only the user's label changes, no provider is asked.
        auto adopted = co_await dreamina_accounts::ensure_legacy();
        if (!adopted) co_return std::unexpected(std::move(adopted.error()));
        std::function<std::expected<AccountInfo, std::string>(DreaminaAccounts&)> relabel =
            [&key, &update](DreaminaAccounts& saved) -> std::expected<AccountInfo, std::string> {
            SavedAccount<ProfileCredential>* entry = saved.find(key);
            if (entry == nullptr) return std::unexpected(std::string("saved account not found"));
            if (update.label) entry->info.label = *update.label;
            return entry->info;
        };
        co_return co_await store::update_accounts<ProfileCredential, AccountInfo>(connector, std::move(relabel));
    }
    auto accounts = co_await store::accounts_for<ConnectorCredential>(connector);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    const SavedAccount<ConnectorCredential>* entry = accounts->find(key);
    if (entry == nullptr) co_return std::unexpected(std::string("saved account not found"));
    const SavedAccount<ConnectorCredential> copy = *entry;
    update.provider_id = copy.info.provider_id;
    update.provider_name = copy.info.provider_name;
    if (const auto tool = identity_tool(connector)) {
        if (!update.provider_id) update.provider_id = copy.credential.account;
        const bool ask = !update.label && !copy.credential.access_token.empty() &&
                         (!update.provider_id || refresh ||
                          (connector == ConnectorId::runway && !update.provider_name));
        if (ask) {
            std::string joined = fmt::format("{}_{}", mcp_connector::key(connector), *tool);
            const AccountScope unscoped;
            std::optional<std::string> named = key;
            auto reply = co_await account_requests::call(unscoped, std::move(named), std::move(joined),
                                                         nlohmann::json::object());
            if (!reply) co_return std::unexpected(std::move(reply.error()));
            auto found = from_reply(connector, *reply);
            if (!found) co_return std::unexpected(std::move(found.error()));
            update.provider_id = found->id;
            if (found->name) update.provider_name = found->name;
        }
    }
    std::function<std::expected<AccountInfo, std::string>(ConnectorAccounts&)> change =
        [&](ConnectorAccounts& saved) { return update_info(saved, connector, key, update); };
    co_return co_await store::update_accounts<ConnectorCredential, AccountInfo>(connector, std::move(change));
}

}  // namespace tavik::mcp_connector::account_info
