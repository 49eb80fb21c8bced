#pragma once
// What the product server says about subscription turns, and the rules
// that turn it into the models one ChatGPT account may use.
//
// The server's configuration arrives whole (server_configuration.hpp) and
// is read here into typed records. An account stays usable only while the
// server still names, as the client of its kind, the very client id the
// account signed in with. The server's model list is bound to one account
// and to the exact token its own model list was fetched with; a route
// resolved from it builds provider requests for that credential only, so
// a refreshed token needs a fresh catalogue. A list that fails a check is
// refused whole, never partly used. Nothing here does I/O or keeps state.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subscription_runtime/account_models.hpp"
#include "subscription_runtime/authorization.hpp"
#include "subscription_runtime/credential_document.hpp"
#include "subscription_runtime/inference.hpp"
#include "subscription_runtime/server_configuration.hpp"
#include "utils/json/json.hpp"

namespace tavik::subscription_runtime::catalog {

enum class CatalogError : std::uint8_t {
    NotConfigured,
    Unverified,
    AccountChanged,
    ModelUnavailable,
    AmbiguousModel,
    EffortUnavailable,
};
std::string_view catalog_error_message(CatalogError error);

struct ServerModel {
    std::string id;
    std::string catalog_id;
    std::string provider;
    std::string provider_model;
    std::string billing_source;
    std::string label;
    std::map<std::string, std::string> description;
    bool current = false;
    bool is_default = false;
    bool vision = false;
    std::vector<std::string> effort_levels;
    std::optional<std::string> default_effort;
    std::vector<std::string> legacy_ids;
    friend bool operator==(const ServerModel&, const ServerModel&) = default;
};

struct ServerConfiguration {
    bool enabled = false;
    bool codex_credential_enabled = false;
    std::optional<std::string> client_id;
    std::optional<std::string> codex_oauth_client_id;
    bool account_catalog_enabled = false;
    std::optional<std::string> unavailable_reason;
    std::vector<ServerModel> models;

    // The server's answer as it arrived; `Unverified` when it is not a
    // configuration.
    static std::expected<ServerConfiguration, CatalogError> from(const subscription_runtime::ServerConfiguration& whole);

    std::expected<ClientConfiguration, CatalogError> client() const;
    std::expected<ClientConfiguration, CatalogError> codex_client() const;
    std::expected<void, CatalogError> admit_client(std::string_view client_id) const;
    std::expected<void, CatalogError> admit_account(const ConnectionSummary& account) const;
};

struct PublishedAccountCatalog {
    std::string account_key;
    std::vector<ServerModel> models;
    std::string catalog_lease;
};

struct ModelAccess {
    ServerModel model;
    bool available = false;
};

struct RoundInput {
    std::string instructions;
    std::vector<nlohmann::json> input;
    std::vector<nlohmann::json> tools;
};

struct AuthorizedRoute {
    ServerModel model;
    std::string key;
    std::string fingerprint;
    std::optional<std::string> effort;

    // `ReconnectAccount` unless `account` is the very credential the
    // catalogue was bound to.
    std::expected<InferenceRequest, InferenceError> request(const InferenceAccount& account, RoundInput round) const;
};

inline constexpr std::size_t kMaxLeaseBytes = 0x80000;

struct AccountCatalog {
    std::string key;
    std::string fingerprint;
    std::vector<ModelAccess> models;
    std::optional<std::string> lease;

    static std::expected<AccountCatalog, CatalogError> bind(const ServerConfiguration& configuration,
                                                            const Connection& connection, const AccountAccess& access);
    static std::expected<AccountCatalog, CatalogError> bind_codex(const ServerConfiguration& configuration,
                                                                  const CodexCredential& credential,
                                                                  const AccountAccess& access);
    static std::expected<AccountCatalog, CatalogError> with_account_lease(AccountCatalog catalog,
                                                                          std::string account_key, std::string lease,
                                                                          const AccountAccess& access);
    std::expected<AuthorizedRoute, CatalogError> resolve(std::string_view model_id,
                                                         std::optional<std::string> effort) const;
};

// The page's form of the entries: keys sorted, absent values null.
nlohmann::json model_access_value(const std::vector<ModelAccess>& models);

}  // namespace tavik::subscription_runtime::catalog

namespace tavik::json {
template <>
struct Codec<subscription_runtime::catalog::ServerModel>
    : Record<subscription_runtime::catalog::ServerModel, "ServerModel"> {
    using T = subscription_runtime::catalog::ServerModel;
    static constexpr auto fields = std::tuple{
        field<"id">(&T::id),
        field<"catalog_id">(&T::catalog_id),
        field<"provider">(&T::provider),
        field<"provider_model">(&T::provider_model),
        field<"billing_source">(&T::billing_source),
        field<"label">(&T::label),
        field<"description">(&T::description),
        field<"current">(&T::current),
        field<"is_default">(&T::is_default).with_default(),
        field<"vision">(&T::vision),
        field<"effort_levels">(&T::effort_levels),
        field<"default_effort">(&T::default_effort).with_default(),
        field<"legacy_ids">(&T::legacy_ids),
    };
};
template <>
struct Codec<subscription_runtime::catalog::ServerConfiguration>
    : Record<subscription_runtime::catalog::ServerConfiguration, "ServerConfiguration"> {
    using T = subscription_runtime::catalog::ServerConfiguration;
    static constexpr auto fields = std::tuple{
        field<"enabled">(&T::enabled),
        field<"codex_credential_enabled">(&T::codex_credential_enabled).with_default(),
        field<"client_id">(&T::client_id).with_default(),
        field<"codex_oauth_client_id">(&T::codex_oauth_client_id).with_default(),
        field<"account_catalog_enabled">(&T::account_catalog_enabled).with_default(),
        field<"unavailable_reason">(&T::unavailable_reason).with_default(),
        field<"models">(&T::models),
    };
};
template <>
struct Codec<subscription_runtime::catalog::PublishedAccountCatalog>
    : Record<subscription_runtime::catalog::PublishedAccountCatalog, "PublishedAccountCatalog"> {
    using T = subscription_runtime::catalog::PublishedAccountCatalog;
    static constexpr auto fields = std::tuple{field<"account_key">(&T::account_key), field<"models">(&T::models),
                                              field<"catalog_lease">(&T::catalog_lease)};
};
template <>
struct Codec<subscription_runtime::catalog::ModelAccess>
    : Record<subscription_runtime::catalog::ModelAccess, "ModelAccess"> {
    using T = subscription_runtime::catalog::ModelAccess;
    static constexpr auto fields = std::tuple{field<"model">(&T::model), field<"available">(&T::available)};
};
}  // namespace tavik::json

TAVIK_JSON_EXTERN(tavik::subscription_runtime::catalog::ServerModel);
TAVIK_JSON_EXTERN(tavik::subscription_runtime::catalog::ServerConfiguration);
TAVIK_JSON_EXTERN(tavik::subscription_runtime::catalog::PublishedAccountCatalog);
TAVIK_JSON_EXTERN(tavik::subscription_runtime::catalog::ModelAccess);
