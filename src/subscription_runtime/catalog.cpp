#include "subscription_runtime/catalog.hpp"

#include <algorithm>
#include <set>

#include "subscription_runtime/provider_credential.hpp"
#include "utils/json/value.hpp"

namespace tavik::subscription_runtime::catalog {

namespace {

std::unexpected<CatalogError> refuse(CatalogError error) { return std::unexpected(error); }

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Every entry checked in order; one bad entry refuses the whole list.
std::expected<std::vector<ModelAccess>, CatalogError> checked_models(const ServerConfiguration& configuration,
                                                                     const AccountAccess& access) {
    std::vector<ModelAccess> out;
    std::set<std::string> ids;
    for (const ServerModel& model : configuration.models) {
        const bool valid = model.provider == "openai" && model.billing_source == "provider_subscription" &&
                           !model.id.empty() && !model.catalog_id.empty() && !model.provider_model.empty() &&
                           !model.label.empty() && ids.insert(model.id).second &&
                           (!model.default_effort || contains(model.effort_levels, *model.default_effort));
        if (!valid) return refuse(CatalogError::Unverified);
        const bool available = std::any_of(access.models.begin(), access.models.end(),
                                           [&](const AccountModel& m) { return m.slug == model.provider_model; });
        out.push_back(ModelAccess{model, available});
    }
    return out;
}

// A client id as the server names it, registered.
std::expected<ClientConfiguration, CatalogError> registered(const std::optional<std::string>& client_id) {
    auto client = ClientConfiguration::registered(*client_id);
    if (!client) return refuse(CatalogError::Unverified);
    return std::move(*client);
}

}  // namespace

std::string_view catalog_error_message(CatalogError error) {
    switch (error) {
    case CatalogError::NotConfigured: return "This app's subscription connection is not configured.";
    case CatalogError::Unverified: return "The server's subscription catalog could not be verified.";
    case CatalogError::AccountChanged: return "The selected subscription account changed. Refresh its model list.";
    case CatalogError::ModelUnavailable: return "This model is not available on the selected subscription account.";
    case CatalogError::AmbiguousModel: return "This saved model choice is ambiguous. Select a model explicitly.";
    case CatalogError::EffortUnavailable: return "This reasoning setting is unavailable for the selected model.";
    }
    return "The server's subscription catalog could not be verified.";
}

std::expected<ServerConfiguration, CatalogError> ServerConfiguration::from(
    const subscription_runtime::ServerConfiguration& whole) {
    auto read = json::from_value<ServerConfiguration>(whole.value);
    if (!read) return refuse(CatalogError::Unverified);
    return std::move(*read);
}

std::expected<ClientConfiguration, CatalogError> ServerConfiguration::client() const {
    if (!enabled || !client_id) return refuse(CatalogError::NotConfigured);
    return registered(client_id);
}

std::expected<ClientConfiguration, CatalogError> ServerConfiguration::codex_client() const {
    if (!enabled || !codex_credential_enabled || !codex_oauth_client_id) return refuse(CatalogError::NotConfigured);
    auto client = registered(codex_oauth_client_id);
    if (client) client->codex = true;
    return client;
}

std::expected<void, CatalogError> ServerConfiguration::admit_client(std::string_view id) const {
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    if (*client_id != id) return refuse(CatalogError::AccountChanged);
    return {};
}

std::expected<void, CatalogError> ServerConfiguration::admit_account(const ConnectionSummary& account) const {
    if (!account.identity.codex_account) return admit_client(account.identity.client_id);
    auto client = codex_client();
    if (!client) return std::unexpected(client.error());
    if (*codex_oauth_client_id != account.identity.client_id) return refuse(CatalogError::AccountChanged);
    return {};
}

std::expected<AccountCatalog, CatalogError> AccountCatalog::bind(const ServerConfiguration& configuration,
                                                                 const Connection& connection,
                                                                 const AccountAccess& access) {
    if (auto admitted = configuration.admit_client(connection.identity.client_id); !admitted) {
        return std::unexpected(admitted.error());
    }
    // The account's own list must have been fetched with this credential.
    if (account_key(connection) != access.key || subscription_runtime::fingerprint(connection) != access.fingerprint) {
        return refuse(CatalogError::AccountChanged);
    }
    auto models = checked_models(configuration, access);
    if (!models) return std::unexpected(models.error());
    return AccountCatalog{access.key, access.fingerprint, std::move(*models), std::nullopt};
}

std::expected<AccountCatalog, CatalogError> AccountCatalog::bind_codex(const ServerConfiguration& configuration,
                                                                       const CodexCredential& credential,
                                                                       const AccountAccess& access) {
    if (!configuration.enabled || !configuration.codex_credential_enabled) return refuse(CatalogError::NotConfigured);
    if (account_key(credential) != access.key || subscription_runtime::fingerprint(credential) != access.fingerprint) {
        return refuse(CatalogError::AccountChanged);
    }
    auto models = checked_models(configuration, access);
    if (!models) return std::unexpected(models.error());
    return AccountCatalog{access.key, access.fingerprint, std::move(*models), std::nullopt};
}

std::expected<AccountCatalog, CatalogError> AccountCatalog::with_account_lease(AccountCatalog catalog,
                                                                               std::string account_key,
                                                                               std::string lease,
                                                                               const AccountAccess& access) {
    if (account_key != catalog.key || lease.empty() || lease.size() > kMaxLeaseBytes) {
        return refuse(CatalogError::AccountChanged);
    }
    std::set<std::string> slugs;
    for (const AccountModel& m : access.models) slugs.insert(m.slug);
    std::set<std::string> named;
    for (const ModelAccess& entry : catalog.models) named.insert(entry.model.provider_model);
    if (slugs != named || catalog.models.size() != slugs.size()) return refuse(CatalogError::Unverified);
    for (const ModelAccess& entry : catalog.models) {
        const ServerModel& model = entry.model;
        const AccountModel& own = *std::find_if(access.models.begin(), access.models.end(),
                                                [&](const AccountModel& m) { return m.slug == model.provider_model; });
        if (model.vision && !contains(own.input_modalities, "image")) return refuse(CatalogError::Unverified);
        if (!model.effort_levels.empty()) {
            const auto offered = [&](const std::string& level) {
                return std::any_of(own.supported_reasoning_levels.begin(), own.supported_reasoning_levels.end(),
                                   [&](const AccountReasoningOption& o) { return o.effort == level; });
            };
            if (own.supported_reasoning_levels.empty() ||
                !std::all_of(model.effort_levels.begin(), model.effort_levels.end(), offered)) {
                return refuse(CatalogError::Unverified);
            }
        }
    }
    catalog.lease = std::move(lease);
    return catalog;
}

std::expected<AuthorizedRoute, CatalogError> AccountCatalog::resolve(std::string_view model_id,
                                                                     std::optional<std::string> effort) const {
    auto exact = std::find_if(models.begin(), models.end(), [&](const ModelAccess& e) { return e.model.id == model_id; });
    auto chosen = exact;
    if (chosen == models.end()) {
        const auto names = [&](const ModelAccess& e) { return contains(e.model.legacy_ids, model_id); };
        chosen = std::find_if(models.begin(), models.end(), names);
        if (chosen == models.end()) return refuse(CatalogError::ModelUnavailable);
        if (std::find_if(std::next(chosen), models.end(), names) != models.end()) {
            return refuse(CatalogError::AmbiguousModel);
        }
    }
    if (!chosen->available) return refuse(CatalogError::ModelUnavailable);
    if (effort && !contains(chosen->model.effort_levels, *effort)) return refuse(CatalogError::EffortUnavailable);
    return AuthorizedRoute{chosen->model, key, fingerprint, std::move(effort)};
}

std::expected<InferenceRequest, InferenceError> AuthorizedRoute::request(const InferenceAccount& account,
                                                                         RoundInput round) const {
    if (account.key() != key || account.fingerprint() != fingerprint) {
        return std::unexpected(InferenceError::of(InferenceError::Kind::ReconnectAccount));
    }
    return InferenceRequest::from_server_route(model.provider_model, std::move(round.instructions),
                                               std::move(round.input), std::move(round.tools), effort);
}

nlohmann::json model_access_value(const std::vector<ModelAccess>& models) {
    auto value = json::to_value(models);
    return value ? std::move(*value) : nlohmann::json::array();
}

}  // namespace tavik::subscription_runtime::catalog

TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::catalog::ServerModel);
TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::catalog::ServerConfiguration);
TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::catalog::PublishedAccountCatalog);
TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::catalog::ModelAccess);
