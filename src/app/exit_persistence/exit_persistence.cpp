#include "app/exit_persistence/exit_persistence.hpp"

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "app/exit_persistence/durable_state.hpp"
#include "app/exit_persistence/log_target.hpp"
#include "app/exit_persistence/refresh_token.hpp"
#include "app_handlers/exit_persistence.hpp"
#include "persistence/auto_save/session_lock_release.hpp"
#include "commands/export_persistence.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/cookies.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"

namespace tavik::app_exit_persistence {

std::atomic<bool> EXIT_PERSISTED{false};

namespace {

std::vector<std::shared_ptr<state::app::AppState>> window_states(const platform::AppHandle& app) {
    std::vector<std::shared_ptr<state::app::AppState>> states;
    if (auto sessions = app.managed().get<state::ProjectSessions>()) {
        for (const auto& [label, session] : sessions->windows()) states.push_back(session->shared_state());
    }
    return states;
}

runtime::Task<void> release_session_locks(std::vector<std::shared_ptr<state::app::AppState>> states) {
    for (const auto& state : states) co_await commands::auto_save::clear_session_lock_for_current_project(*state);
}

class AppExitPersistence final : public app_handlers::ExitPersistence {
public:
    explicit AppExitPersistence(platform::AppHandle& app) : app_(app) {}
    runtime::Task<void> persist_before_app_exit() override { co_await app_exit_persistence::persist_before_app_exit(app_); }
    void persist_on_exit() override { app_exit_persistence::persist_on_exit(app_); }

private:
    platform::AppHandle& app_;
};

}  // namespace

runtime::Task<void> persist_before_app_exit(platform::AppHandle& app) {
    if (auto client = app.managed().get<server::TavikServerClient>()) {
        co_await persist_refresh_token_on_exit(*client);
        co_await persist_durable_state(&app, *client);
    }
    // Every project was closed before a quit is confirmed (closing releases
    // its lock); what is left is each window's stale-lock flag.
    std::vector<std::shared_ptr<state::app::AppState>> states = window_states(app);
    co_await release_session_locks(std::move(states));
    EXIT_PERSISTED.store(true, std::memory_order_release);
}

void persist_on_exit(platform::AppHandle& app) {
    if (EXIT_PERSISTED.load(std::memory_order_acquire)) return;
    const std::vector<std::shared_ptr<state::app::AppState>> states = window_states(app);
    const std::shared_ptr<server::TavikServerClient> client = app.managed().get<server::TavikServerClient>();
    // A worker of the task pool cannot wait for tasks on it. The exit
    // watchdog runs on the (wide) blocking pool, where waiting is fine.
    if (runtime::async_pool().get_executor().running_in_this_thread()) {
        log::warn(kLogTarget, "exit flush: the async run time is not reachable from this thread; the render queue "
                              "and cookies are not persisted");
        return;
    }
    if (client) runtime::block_on(persist_refresh_token_on_exit(*client));
    if (!states.empty()) {
        // Its failure is not worth a line at exit: the queue is rebuilt by use.
        (void)runtime::block_on(commands::export_persistence::save_render_queue(&app, states.front()));
    }
    if (client) {
        const auto saved = runtime::block_on(server::cookies::save(&app, client->cookie_jar()));
        if (!saved) {
            const std::string error = saved.error().to_string();
            log::warn(kLogTarget, "cookie save on exit failed: " + error, {{"error", error}});
        }
    }
    runtime::block_on(release_session_locks(states));
}

std::shared_ptr<app_handlers::ExitPersistence> make_exit_persistence(platform::AppHandle& app) {
    return std::make_shared<AppExitPersistence>(app);
}

}  // namespace tavik::app_exit_persistence
