#include "mcp_connector/dreamina_accounts.hpp"

#include <algorithm>
#include <mutex>

#include "mcp_connector/store.hpp"
#include "utils/user_dirs.hpp"

TAVIK_JSON_INSTANTIATE(tavik::mcp_connector::ProfileCredential);

namespace tavik::mcp_connector {
namespace {

std::mutex& dreamina_places_mutex() {
    static std::mutex mutex;
    return mutex;
}
DreaminaPlaces& dreamina_places_setting() {
    static DreaminaPlaces places;
    return places;
}
DreaminaPlaces dreamina_places() {
    std::lock_guard lock(dreamina_places_mutex());
    return dreamina_places_setting();
}

}  // namespace

void set_dreamina_places(DreaminaPlaces places) {
    std::lock_guard lock(dreamina_places_mutex());
    dreamina_places_setting() = std::move(places);
}

namespace dreamina_accounts {

std::expected<std::filesystem::path, std::string> namespace_dir() {
    auto config = utils::config_dir();
    if (!config) return std::unexpected(std::string("no app config dir"));
    return *config;
}

std::expected<ProfileLocation, std::string> location(const ProfileCredential& credential) {
    if (credential.legacy) {
        const auto places = dreamina_places();
        std::optional<std::filesystem::path> root = places.runtime_root ? places.runtime_root() : std::nullopt;
        if (!root) return std::unexpected(std::string("no Dreamina state directory"));
        return ProfileLocation::make(credential.profile, *root / "state");
    }
    auto config = namespace_dir();
    if (!config) return std::unexpected(std::move(config.error()));
    return ProfileLocation::make(credential.profile, *config / "mcp-connectors" / "dreamina-cli");
}

runtime::Task<std::expected<SavedAccount<ProfileCredential>, std::string>> selected(const AccountScope& scope,
                                                                                   std::optional<std::string> key) {
    auto accounts = co_await store::accounts_for<ProfileCredential>(ConnectorId::dreamina);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    std::optional<std::string> wanted = key ? key : account_requests::current_key(scope, ConnectorId::dreamina);
    if (!wanted) wanted = accounts->active;
    const SavedAccount<ProfileCredential>* entry = wanted ? accounts->find(*wanted) : nullptr;
    if (entry == nullptr || !CredentialKind<ProfileCredential>::connected(entry->credential)) {
        co_return std::unexpected(std::string(kNotConnected));
    }
    co_return *entry;
}

runtime::Task<std::expected<ConnectorStatus, std::string>> snapshot() {
    auto accounts = co_await store::accounts_for<ProfileCredential>(ConnectorId::dreamina);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    const SavedAccount<ProfileCredential>* active = accounts->active ? accounts->find(*accounts->active) : nullptr;
    if (active != nullptr && !CredentialKind<ProfileCredential>::connected(active->credential)) active = nullptr;
    const auto places = dreamina_places();
    const bool installed = places.tool_installed && places.tool_installed();
    ConnectorStatus status;
    status.id = ConnectorId::dreamina;
    status.label = std::string(label(ConnectorId::dreamina));
    status.connected = installed && active != nullptr;
    status.setup_required = !installed;
    if (active != nullptr) status.account = active->credential.account;
    for (const auto& entry : accounts->entries) {
        const bool known = entry.credential.account.has_value();
        status.accounts.push_back({entry.key, entry.credential.account, known && entry.credential.connected, entry.info});
    }
    status.active_account = accounts->active;
    co_return status;
}

std::expected<std::string, std::string> account_from(const ToolReply& reply) {
    if (reply.is_error) return std::unexpected(reply.text);
    if (reply.structured && reply.structured->is_object()) {
        const auto account = reply.structured->find("account");
        if (account != reply.structured->end() && account->is_string()) {
            const std::string digits = account->get<std::string>();
            if (!digits.empty() && std::ranges::all_of(digits, [](char d) { return d >= '0' && d <= '9'; })) return digits;
        }
    }
    return std::unexpected(std::string("Dreamina did not report its account identity"));
}

}  // namespace dreamina_accounts
}  // namespace tavik::mcp_connector
