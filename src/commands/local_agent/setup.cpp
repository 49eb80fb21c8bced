#include "commands/local_agent/setup.hpp"

#include <nlohmann/json.hpp>

#include "commands/subscription_compat.hpp"
#include "local_agent/claude.hpp"
#include "local_agent/detect.hpp"
#include "local_agent/install.hpp"
#include "platform/app_handle.hpp"
#include "subscription_runtime/catalog.hpp"
#include "subscription_runtime/sign_in.hpp"

namespace tavik::commands::local_agent {

namespace la = ::tavik::local_agent;
namespace sr = ::tavik::subscription_runtime;

runtime::Task<std::expected<void, std::string>> local_agent_install(platform::AppHandle* app, LocalProvider provider) {
    using Answer = std::expected<void, std::string>;
    if (provider == LocalProvider::Gemini) co_return Answer(std::unexpected(std::string(la::kGeminiRefusal)));
    if (provider == LocalProvider::Codex) co_return Answer();
    la::install::ProgressSink progress = [app](const la::install::InstallProgress& step) {
        // A window that cannot be told misses one step; the install goes on.
        if (app != nullptr) app->emit_all(kInstallProgressEvent, la::install::progress_json(step));
    };
    auto installing = la::install::ensure_installed(provider, std::move(progress));
    auto installed = co_await std::move(installing);
    if (!installed) co_return Answer(std::unexpected(std::move(installed.error())));
    co_return Answer();
}

runtime::Task<std::expected<LocalAgentLoginResult, std::string>> local_agent_login(platform::AppHandle* app,
                                                                                   LocalProvider provider,
                                                                                   std::optional<std::string> locale) {
    using Answer = std::expected<LocalAgentLoginResult, std::string>;
    if (provider == LocalProvider::Gemini) co_return Answer(std::unexpected(std::string(la::kGeminiRefusal)));
    if (provider == LocalProvider::Codex) {
        auto capturing = subscription_compat::owner(app);
        auto facade = co_await std::move(capturing);
        if (!facade) co_return Answer(std::unexpected(std::move(facade.error())));
        auto reading = facade->accounts();
        auto view = co_await std::move(reading);
        if (!view) co_return Answer(std::unexpected(view.error().message()));
        auto signing = sr::sign_in::login_with_locale(*facade, view->active, locale.value_or("en"), view->intent_epoch);
        auto signed_in = co_await std::move(signing);
        if (!signed_in) co_return Answer(std::unexpected(signed_in.error().message()));
        co_return Answer(LocalAgentLoginResult{true, std::nullopt});
    }
    auto finding = runtime::spawn_blocking([] { return la::detect::find_binary(LocalProvider::Claude); });
    std::optional<std::filesystem::path> program = co_await std::move(finding);
    if (!program) co_return Answer(std::unexpected(std::string("claude is not set up")));
    auto profile = la::claude::profile_dir(app);
    if (!profile) co_return Answer(std::unexpected(std::move(profile.error())));
    auto signing = la::claude::sign_in::login(std::move(*program), std::move(*profile));
    auto answer = co_await std::move(signing);
    co_return answer;
}

runtime::Task<std::expected<void, std::string>> local_agent_cancel_login(platform::AppHandle* app,
                                                                         LocalProvider provider) {
    using Answer = std::expected<void, std::string>;
    if (provider == LocalProvider::Gemini) co_return Answer();
    if (provider == LocalProvider::Codex) {
        auto capturing = subscription_compat::owner(app);
        auto facade = co_await std::move(capturing);
        if (!facade) co_return Answer(std::unexpected(std::move(facade.error())));
        auto cancelling = sr::sign_in::cancel(*facade);
        auto cancelled = co_await std::move(cancelling);
        if (!cancelled) co_return Answer(std::unexpected(cancelled.error().message()));
        co_return Answer();
    }
    auto profile = la::claude::profile_dir(app);
    if (!profile) co_return Answer(std::unexpected(std::move(profile.error())));
    co_return la::claude::sign_in::cancel(*profile);
}

runtime::Task<std::expected<LocalAgentLoginResult, std::string>> local_agent_logout(platform::AppHandle* app,
                                                                                    LocalProvider provider) {
    using Answer = std::expected<LocalAgentLoginResult, std::string>;
    if (provider == LocalProvider::Gemini) co_return Answer(std::unexpected(std::string(la::kGeminiRefusal)));
    if (provider == LocalProvider::Codex) {
        auto capturing = subscription_compat::owner(app);
        auto facade = co_await std::move(capturing);
        if (!facade) co_return Answer(std::unexpected(std::move(facade.error())));
        auto reading = facade->accounts();
        auto view = co_await std::move(reading);
        if (!view) co_return Answer(std::unexpected(view.error().message()));
        if (!view->active) co_return Answer(LocalAgentLoginResult{true, std::nullopt});
        auto disconnecting = facade->disconnect(*view->active, view->intent_epoch);
        auto cleared = co_await std::move(disconnecting);
        if (!cleared) co_return Answer(std::unexpected(cleared.error().message()));
        if (cleared->revocation == sr::Revocation::Unconfirmed) {
            co_return Answer(LocalAgentLoginResult{true, std::string("remote_revocation_unconfirmed")});
        }
        co_return Answer(LocalAgentLoginResult{true, std::nullopt});
    }
    auto finding = runtime::spawn_blocking([] { return la::detect::find_binary(LocalProvider::Claude); });
    std::optional<std::filesystem::path> program = co_await std::move(finding);
    if (!program) co_return Answer(std::unexpected(std::string("claude is not installed")));
    auto profile = la::claude::profile_dir(app);
    if (!profile) co_return Answer(std::unexpected(std::move(profile.error())));
    auto signing_out = la::claude::sign_in::logout(std::move(*program), std::move(*profile));
    auto answer = co_await std::move(signing_out);
    co_return answer;
}

runtime::Task<std::expected<void, std::string>> local_agent_submit_code(std::string code) {
    (void)code;
    co_return std::expected<void, std::string>(std::unexpected(std::string("no sign-in is waiting for a code")));
}

runtime::Task<std::expected<ipc::JsonText, std::string>> local_agent_models(platform::AppHandle* app,
                                                                            LocalProvider provider) {
    using Answer = std::expected<ipc::JsonText, std::string>;
    if (provider == LocalProvider::Gemini) co_return Answer(std::unexpected(std::string(la::kGeminiRefusal)));
    if (provider == LocalProvider::Codex) {
        auto capturing = subscription_compat::owner(app);
        auto facade = co_await std::move(capturing);
        if (!facade) co_return Answer(std::unexpected(std::move(facade.error())));
        auto reading = facade->accounts();
        auto view = co_await std::move(reading);
        if (!view) co_return Answer(std::unexpected(view.error().message()));
        if (!view->active) co_return Answer(ipc::JsonText{"[]"});
        auto listing = facade->models(*view->active);
        auto catalogue = co_await std::move(listing);
        if (!catalogue) co_return Answer(std::unexpected(catalogue.error().message()));
        co_return Answer(ipc::JsonText{subscription_compat::models(std::move(*catalogue)).dump()});
    }
    auto resolving = la::detect::resolve_binary(LocalProvider::Claude);
    auto program = co_await std::move(resolving);
    if (!program) co_return Answer(std::unexpected(std::move(program.error())));
    auto listing = la::claude::list_models(app, std::move(*program));
    auto models = co_await std::move(listing);
    if (!models) co_return Answer(std::unexpected(std::move(models.error())));
    auto text = json::to_text(*models);
    if (!text) co_return Answer(std::unexpected(text.error().to_string()));
    co_return Answer(ipc::JsonText{std::move(*text)});
}

}  // namespace tavik::commands::local_agent
