#include "commands/subscription_compat.hpp"

#include <nlohmann/json.hpp>

#include "local_agent/claude_profile.hpp"
#include "local_agent/detect.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "subscription_runtime/catalog.hpp"

namespace tavik::commands::subscription_compat {

nlohmann::json models(std::vector<subscription_runtime::catalog::ModelAccess> models) {
    nlohmann::json records = nlohmann::json::array();
    for (subscription_runtime::catalog::ModelAccess& access : models) {
        subscription_runtime::catalog::ServerModel& m = access.model;
        auto english = m.description.find("en");
        records.push_back({
            {"id", std::move(m.catalog_id)},
            {"wire_id", std::move(m.id)},
            {"label", std::move(m.label)},
            {"description", english == m.description.end() ? std::string() : english->second},
            {"descriptions", m.description},
            {"is_default", m.is_default},
            {"current", m.current},
            {"available", access.available},
            {"legacy_ids", m.legacy_ids},
            {"effort_levels", m.effort_levels},
            {"default_effort", m.default_effort ? nlohmann::json(*m.default_effort) : nlohmann::json(nullptr)},
        });
    }
    return records;
}

runtime::Task<std::expected<subscription_runtime::NativeSubscription, std::string>> owner(platform::AppHandle* app) {
    std::shared_ptr<server::TavikServerClient> client;
    if (app != nullptr) client = app->managed().get<server::TavikServerClient>();
    auto facade = co_await subscription_runtime::NativeSubscription::capture(std::move(client));
    if (!facade) co_return std::unexpected(facade.error().message());
    co_return std::move(*facade);
}

::tavik::local_agent::ProviderStatus codex_status(const nlohmann::json& availability,
                                         const subscription_runtime::AccountsView& accounts) {
    const auto enabled_member = availability.find("enabled");
    const bool enabled = enabled_member != availability.end() && enabled_member->is_boolean() && enabled_member->get<bool>();
    const subscription_runtime::AccountView* active = nullptr;
    if (accounts.active) {
        for (const auto& view : accounts.accounts) {
            if (view.key == *accounts.active) {
                active = &view;
                break;
            }
        }
    }
    ::tavik::local_agent::ProviderStatus codex;
    codex.provider = ::tavik::local_agent::LocalProvider::Codex;
    codex.installed = true;
    codex.logged_in = enabled && active != nullptr && active->phase == subscription_runtime::ConnectionPhase::Ready;
    if (active != nullptr) codex.account = active->email;
    if (!enabled) codex.unavailable_reason = "not_configured";
    return codex;
}

runtime::Task<std::expected<std::vector<::tavik::local_agent::ProviderStatus>, std::string>> status(platform::AppHandle* app) {
    auto facade = co_await owner(app);
    if (!facade) co_return std::unexpected(std::move(facade.error()));
    auto accounts = co_await facade->accounts();
    if (!accounts) co_return std::unexpected(accounts.error().message());
    auto availability = co_await facade->availability();
    if (!availability) co_return std::unexpected(availability.error().message());

    std::vector<::tavik::local_agent::ProviderStatus> providers;
    providers.push_back(codex_status(*availability, *accounts));
    auto profile = ::tavik::local_agent::claude::profile_dir();
    if (!profile) co_return std::unexpected(std::move(profile.error()));
    for (const auto provider : {::tavik::local_agent::LocalProvider::Claude, ::tavik::local_agent::LocalProvider::Gemini}) {
        auto detected = co_await ::tavik::local_agent::detect::provider_status(provider, *profile);
        providers.push_back(std::move(detected));
    }
    co_return providers;
}

}  // namespace tavik::commands::subscription_compat
