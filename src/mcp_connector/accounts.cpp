#include "mcp_connector/accounts.hpp"

TAVIK_JSON_INSTANTIATE(tavik::mcp_connector::AccountInfo);
TAVIK_JSON_INSTANTIATE(tavik::mcp_connector::ConnectorCredential);

namespace tavik::mcp_connector {

bool same_identity(std::string_view a, std::string_view b) {
    // A token subject is the provider's own opaque id: case matters there.
    if (a.starts_with("subject:") || b.starts_with("subject:")) return a == b;
    return a.size() == b.size() && utils::ascii_lower(a) == utils::ascii_lower(b);
}

std::expected<void, std::string> refresh(ConnectorAccounts& accounts, std::string_view key,
                                         std::string_view expected_access_token, ConnectorCredential credential) {
    SavedAccount<ConnectorCredential>* entry = accounts.find(key);
    if (entry == nullptr) return std::unexpected(std::string("saved account was removed"));
    if (entry->credential.access_token != expected_access_token) {
        return std::unexpected(std::string("saved account changed during token refresh; retry"));
    }
    // Only what the token endpoint renewed is written back: an identity
    // pinned by a lookup meanwhile stays.
    entry->credential.access_token = std::move(credential.access_token);
    entry->credential.refresh_token = std::move(credential.refresh_token);
    entry->credential.expires_at = credential.expires_at;
    return {};
}

std::expected<AccountInfo, std::string> update_info(ConnectorAccounts& accounts, ConnectorId id, std::string_view key,
                                                    const InfoUpdate& update) {
    SavedAccount<ConnectorCredential>* entry = accounts.find(key);
    if (entry == nullptr) return std::unexpected(std::string("saved account not found"));
    // Runway and Kling identify accounts only by the id their lookup gives,
    // so that id becomes the identity; a different one means the token now
    // speaks for another account than the one saved.
    const bool pins_identity = id == ConnectorId::runway || id == ConnectorId::kling;
    if (update.provider_id && pins_identity && entry->credential.account &&
        *entry->credential.account != *update.provider_id) {
        return std::unexpected(std::string("account changed during identity lookup"));
    }
    if (update.provider_id && pins_identity) entry->credential.account = update.provider_id;
    if (update.provider_id) entry->info.provider_id = update.provider_id;
    entry->info.provider_name = update.provider_name;
    if (update.label) entry->info.label = *update.label;
    return entry->info;
}

}  // namespace tavik::mcp_connector
