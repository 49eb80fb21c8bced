#pragma once
// The saved Dreamina accounts: each is a profile of the Dreamina tool in a
// state folder, served by its own stdio child. Which account an operation
// uses, where its profile lives, the connector's status, and the identity
// the server reports.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "mcp_connector/account_requests.hpp"
#include "mcp_connector/accounts.hpp"
#include "mcp_connector/client_reply.hpp"
#include "mcp_connector/connector_status.hpp"
#include "mcp_connector/dreamina_profile.hpp"
#include "runtime/runtime.hpp"

namespace tavik::mcp_connector {

struct ProfileCredential {
    std::string profile;
    std::optional<std::string> account;  // the digits Dreamina reports; none until it did
    bool connected = false;
    bool legacy = false;  // the sign-in from before several accounts were kept
    bool operator==(const ProfileCredential&) const = default;
};

template <>
struct CredentialKind<ProfileCredential> {
    static bool connected(const ProfileCredential& c) { return c.connected && c.account.has_value(); }
    static const std::optional<std::string>& identity(const ProfileCredential& c) { return c.account; }
    static void sign_out(ProfileCredential& c) { c.connected = false; }
};

using DreaminaAccounts = Accounts<ProfileCredential>;

// What the Dreamina tool's own layer knows: where its runtime folder is and
// whether the tool is installed. The application sets them at start-up;
// unset, there is no runtime folder and no tool.
struct DreaminaPlaces {
    std::function<std::optional<std::filesystem::path>()> runtime_root;
    std::function<bool()> tool_installed;
};
void set_dreamina_places(DreaminaPlaces places);

namespace dreamina_accounts {

inline constexpr std::string_view kLegacyProfile = "tavik";
inline constexpr std::string_view kNotConnected = "Dreamina account is not connected";

// The application's configuration folder, which also names the pending
// sign-in.
std::expected<std::filesystem::path, std::string> namespace_dir();
// The legacy profile lives in the runtime's "state"; every other one in
// "{config}/mcp-connectors/dreamina-cli".
std::expected<ProfileLocation, std::string> location(const ProfileCredential& credential);

// The given key, else the scope's, else the active account, when connected.
runtime::Task<std::expected<SavedAccount<ProfileCredential>, std::string>> selected(const AccountScope& scope,
                                                                                   std::optional<std::string> key);
runtime::Task<std::expected<ConnectorStatus, std::string>> snapshot();
// The digits-only "account" of an "account_status" reply.
std::expected<std::string, std::string> account_from(const ToolReply& reply);

}  // namespace dreamina_accounts
}  // namespace tavik::mcp_connector

template <>
struct tavik::json::Codec<tavik::mcp_connector::ProfileCredential>
    : tavik::json::Record<tavik::mcp_connector::ProfileCredential, "ProfileCredential"> {
    using T = tavik::mcp_connector::ProfileCredential;
    static constexpr auto fields = std::tuple{
        field<"profile">(&T::profile),
        field<"account">(&T::account).with_default(),
        field<"connected">(&T::connected),
        field<"legacy">(&T::legacy).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::mcp_connector::ProfileCredential);
