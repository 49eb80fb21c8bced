#include "subscription_runtime/account_models.hpp"

#include <set>

#include "utils/json/value.hpp"

namespace tavik::subscription_runtime {

namespace {

std::unexpected<InferenceError> invalid_list() { return std::unexpected(InferenceError::of(InferenceError::Kind::InvalidReply)); }

}  // namespace

std::expected<std::vector<AccountModel>, InferenceError> listed_models(std::string_view body) {
    auto catalog = json::from_text<Catalog>(body);
    if (!catalog) return invalid_list();
    std::vector<AccountModel> kept;
    std::set<std::string> slugs;
    for (AccountModel& model : catalog->models) {
        if (model.visibility != "list") continue;
        if (model.slug.empty() || model.display_name.empty() || !slugs.insert(model.slug).second) return invalid_list();
        kept.push_back(std::move(model));
    }
    return kept;
}

std::expected<AccountAccess, InferenceError> account_models(const InferenceTransport& transport,
                                                            const InferenceAccount& account) {
    const char* reference = transport.chatgpt_backend() ? "models?client_version=0.167.0" : "models";
    auto body = transport.get_bounded(account, reference, kModelListLimit, std::chrono::seconds(15));
    if (!body) return std::unexpected(body.error());
    auto models = listed_models(body->expose());
    body->wipe();
    if (!models) return std::unexpected(models.error());
    return AccountAccess{account.key(), account.fingerprint(), std::move(*models)};
}

nlohmann::json models_value(const std::vector<AccountModel>& models) {
    auto value = json::to_value(models);
    return value ? std::move(*value) : nlohmann::json::array();
}

}  // namespace tavik::subscription_runtime

TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::AccountReasoningOption);
TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::AccountModel);
TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::Catalog);
