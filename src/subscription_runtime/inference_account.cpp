#include "subscription_runtime/inference_account.hpp"

#include "subscription_runtime/provider_credential.hpp"

namespace tavik::subscription_runtime {

const Secret& InferenceAccount::bearer() const {
    if (const auto* codex = std::get_if<CodexCredential>(&credential)) return codex->access_token();
    return std::get<Connection>(credential).tokens.access_token;
}

std::string InferenceAccount::fingerprint() const {
    return std::visit([](const auto& c) { return subscription_runtime::fingerprint(c); }, credential);
}

std::string InferenceAccount::key() const {
    return std::visit([](const auto& c) { return account_key(c); }, credential);
}

}  // namespace tavik::subscription_runtime
