#pragma once
// The models the signed-in account itself may use, as the provider lists
// them. Only models listed for display ("visibility" "list") are kept; a
// kept model without a slug or a name, or a slug listed twice, makes the
// whole list untrustworthy, so none of it is kept. The result names the
// account and the exact token it was fetched with, so the catalogue built
// from it can be tied to that credential.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "subscription_runtime/inference.hpp"
#include "utils/json/json.hpp"

namespace tavik::subscription_runtime {

struct AccountReasoningOption {
    std::string effort;
    std::string description;
    friend bool operator==(const AccountReasoningOption&, const AccountReasoningOption&) = default;
};

struct AccountModel {
    std::string slug;
    std::string display_name;
    std::string visibility;
    std::string description;
    std::vector<AccountReasoningOption> supported_reasoning_levels;
    std::optional<std::string> default_reasoning_level;
    std::vector<std::string> input_modalities;
    friend bool operator==(const AccountModel&, const AccountModel&) = default;
};

struct Catalog {
    std::vector<AccountModel> models;
};

struct AccountAccess {
    std::string key;
    std::string fingerprint;
    std::vector<AccountModel> models;
};

inline constexpr std::size_t kModelListLimit = 2097152;

// The kept models of a reply body, or `InvalidReply`.
std::expected<std::vector<AccountModel>, InferenceError> listed_models(std::string_view body);

std::expected<AccountAccess, InferenceError> account_models(const InferenceTransport& transport,
                                                            const InferenceAccount& account);

// The models as the product server is sent them: keys sorted.
nlohmann::json models_value(const std::vector<AccountModel>& models);

}  // namespace tavik::subscription_runtime

namespace tavik::json {
template <>
struct Codec<subscription_runtime::AccountReasoningOption>
    : Record<subscription_runtime::AccountReasoningOption, "AccountReasoningOption"> {
    using T = subscription_runtime::AccountReasoningOption;
    static constexpr auto fields = std::tuple{
        field<"effort">(&T::effort),
        field<"description">(&T::description).with_default(),
    };
};
template <>
struct Codec<subscription_runtime::AccountModel> : Record<subscription_runtime::AccountModel, "AccountModel"> {
    using T = subscription_runtime::AccountModel;
    static constexpr auto fields = std::tuple{
        field<"slug">(&T::slug),
        field<"display_name">(&T::display_name),
        field<"visibility">(&T::visibility),
        field<"description">(&T::description).with_default(),
        field<"supported_reasoning_levels">(&T::supported_reasoning_levels).with_default(),
        field<"default_reasoning_level">(&T::default_reasoning_level).with_default(),
        field<"input_modalities">(&T::input_modalities).with_default(),
    };
};
template <>
struct Codec<subscription_runtime::Catalog> : Record<subscription_runtime::Catalog, "Catalog"> {
    using T = subscription_runtime::Catalog;
    static constexpr auto fields = std::tuple{field<"models">(&T::models)};
};
}  // namespace tavik::json

TAVIK_JSON_EXTERN(tavik::subscription_runtime::AccountReasoningOption);
TAVIK_JSON_EXTERN(tavik::subscription_runtime::AccountModel);
TAVIK_JSON_EXTERN(tavik::subscription_runtime::Catalog);
