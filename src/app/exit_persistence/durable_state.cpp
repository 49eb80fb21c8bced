#include "app/exit_persistence/durable_state.hpp"

#include <expected>
#include <string>

#include "app/exit_persistence/log_target.hpp"
#include "app/exit_persistence/refresh_token.hpp"
#include "app/exit_persistence/update_install.hpp"
#include "commands/export_persistence.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/cookies.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::app_exit_persistence {

namespace {

using TextResult = std::expected<void, std::string>;

class AppDurableStores final : public DurableStores {
public:
    explicit AppDurableStores(platform::AppHandle& app) : app_(app) {}

    runtime::Task<TextResult> save_render_queue() override {
        auto sessions = app_.managed().get<state::ProjectSessions>();
        if (!sessions) co_return TextResult{};
        auto saved = co_await commands::export_persistence::save_render_queue(&app_, sessions->main()->shared_state());
        if (!saved) co_return std::unexpected(saved.error().to_string());
        co_return TextResult{};
    }

    runtime::Task<TextResult> save_cookie_jar() override {
        auto client = app_.managed().get<server::TavikServerClient>();
        if (!client) co_return TextResult{};
        auto saved = co_await server::cookies::save(&app_, client->cookie_jar());
        if (!saved) co_return std::unexpected(saved.error().to_string());
        co_return TextResult{};
    }

private:
    platform::AppHandle& app_;
};

}  // namespace

runtime::Task<void> persist_durable_state(platform::AppHandle* app, const server::TavikServerClient& client) {
    if (!utils::data_dir() || !server::cookies::cookies_path(app)) {
        log::warn(kLogTarget, "exit flush: cannot resolve app data dirs — nothing persisted");
        co_return;
    }
    std::shared_ptr<DurableStores> stores;
    if (app != nullptr) stores = app->managed().get<DurableStores>();
    if (stores) {
        const TextResult queue = co_await stores->save_render_queue();
        if (!queue) log::warn(kLogTarget, "render queue save before quit failed: " + queue.error(), {{"error", queue.error()}});
        const TextResult cookies = co_await stores->save_cookie_jar();
        if (!cookies) {
            log::warn(kLogTarget, "cookie save before quit failed: " + cookies.error(), {{"error", cookies.error()}});
        }
    }
    co_await persist_refresh_token_snapshot(client);
}

std::shared_ptr<DurableStores> make_durable_stores(platform::AppHandle& app) {
    return std::make_shared<AppDurableStores>(app);
}

}  // namespace tavik::app_exit_persistence
