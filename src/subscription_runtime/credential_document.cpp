#include "subscription_runtime/credential_document.hpp"

#include <algorithm>
#include <array>

#include "subscription_runtime/authorization.hpp"
#include "subscription_runtime/provider_endpoints.hpp"
#include "subscription_runtime/strict_json.hpp"
#include "utils/hash.hpp"

namespace tavik::subscription_runtime {

namespace {

constexpr std::size_t kMaxEmailBytes = 320;

void feed_sized(utils::Sha256& h, std::string_view bytes) {
    std::array<std::uint8_t, 8> length{};
    std::uint64_t n = bytes.size();
    for (int i = 7; i >= 0; --i) {
        length[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n & 0xFF);
        n >>= 8;
    }
    h.update(std::span<const std::uint8_t>(length));
    h.update(bytes);
}


ConnectionPhase phase_of(const AccountState& state) {
    if (std::holds_alternative<Ready>(state)) return ConnectionPhase::Ready;
    if (std::holds_alternative<RefreshPending>(state)) return ConnectionPhase::RefreshPending;
    return ConnectionPhase::SignedOut;
}

}  // namespace

// Controls are C0, DEL and C1; C1 arrives in UTF-8 as 0xC2 0x80–0x9F.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

std::string codex_identity_key(std::string_view subject, std::string_view account_id) {
    utils::Sha256 h;
    feed_sized(h, "codex_credential");
    feed_sized(h, subject);
    feed_sized(h, account_id);
    return utils::hex(h.finish());
}

std::string profile_key(const VerifiedIdentity& identity) {
    if (identity.codex_account) return codex_identity_key(identity.subject, *identity.codex_account);
    utils::Sha256 h;
    feed_sized(h, identity.issuer);
    feed_sized(h, identity.client_id);
    feed_sized(h, identity.subject);
    return utils::hex(h.finish());
}

bool account_key_text(std::string_view key) {
    return key.size() == 64 &&
           std::all_of(key.begin(), key.end(), [](char c) { return utils::hex_digit_value(c) >= 0; });
}

bool valid_identity(const VerifiedIdentity& identity, const ProviderEndpoints& endpoints) {
    if (endpoints.auth_origin.empty() || identity.issuer != endpoints.auth_origin) return false;
    if (!has_non_white_space(identity.subject)) return false;
    if (!ClientConfiguration::registered(identity.client_id)) return false;
    return !identity.codex_account || valid_codex_account_id(*identity.codex_account);
}

bool authorizes_subscription(const VerifiedIdentity& identity, const TokenSet& tokens) {
    if (tokens.access_token.empty() || tokens.refresh_token.empty()) return false;
    if (tokens.id_token.empty() || tokens.expires_at == 0) return false;
    if (identity.codex_account) return true;
    auto has = [&](std::string_view scope) {
        return std::find(tokens.scopes.begin(), tokens.scopes.end(), scope) != tokens.scopes.end();
    };
    return has("resource.invoke") && has("chatgpt.tokens.use.direct");
}

bool Document::validate(std::string_view store_namespace, const ProviderEndpoints& endpoints) const {
    if (version != 1 || namespace_ != store_namespace || !valid_host_id(host_id)) return false;
    for (const auto& [key, account] : accounts) {
        if (key != profile_key(account.identity) || !valid_identity(account.identity, endpoints)) return false;
        if (const auto* ready = std::get_if<Ready>(&account.state);
            ready != nullptr && !authorizes_subscription(account.identity, ready->tokens)) {
            return false;
        }
    }
    for (const auto& [key, ext] : external) {
        if (!account_key_text(key) || accounts.contains(key)) return false;
        if (ext.email && (ext.email->size() > kMaxEmailBytes || has_control_character(*ext.email))) return false;
    }
    if (active) {
        auto ext = external.find(*active);
        if (!accounts.contains(*active) && !(ext != external.end() && ext->second.connected)) return false;
    }
    return true;
}

std::expected<Connection, CredentialError> Document::connection(std::string_view key) const {
    auto it = accounts.find(std::string(key));
    if (it != accounts.end()) {
        if (const auto* ready = std::get_if<Ready>(&it->second.state)) {
            return Connection{it->second.identity, ready->tokens};
        }
    }
    return std::unexpected(CredentialError::of(CredentialErrorKind::ReconnectRequired));
}

StoreSnapshot Document::snapshot() const {
    StoreSnapshot s{.host_id = host_id, .active = active, .revision = revision, .intent_epoch = intent_epoch,
                    .external = external};
    for (const auto& [key, account] : accounts) {
        s.accounts.push_back(ConnectionSummary{key, account.identity, phase_of(account.state)});
    }
    return s;
}

std::expected<Document, CredentialError> read_document(std::string_view bytes) {
    std::optional<nlohmann::json> tree = parse_strict_object(bytes);
    if (!tree) return std::unexpected(CredentialError::of(CredentialErrorKind::Untrusted));
    json::Result<Document> document = json::from_value<Document>(*tree);
    wipe_tree(*tree);
    if (!document) return std::unexpected(CredentialError::of(CredentialErrorKind::Untrusted));
    return std::move(*document);
}

std::expected<std::string, CredentialError> write_document(const Document& document) {
    json::Result<std::string> text = json::to_text(document);
    if (!text) return std::unexpected(CredentialError::of(CredentialErrorKind::Untrusted));
    return std::move(*text);
}

}  // namespace tavik::subscription_runtime

TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::TokenSet);
TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::credential_forms::ReadyForm);
TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::credential_forms::PendingForm);
TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::credential_forms::SignedOutForm);
TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::Account);
TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::ExternalAccount);
TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::Document);
