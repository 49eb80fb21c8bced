#include "control/idle_exit.hpp"

#include <memory>
#include <utility>

#include "commands/app_handlers/windows.hpp"
#include "control/external_sessions.hpp"
#include "platform/launch_mode.hpp"
#include "platform/shell.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/export/export_types.hpp"
#include "utils/log.hpp"

namespace tavik::control::idle {

namespace {

constexpr std::string_view kIdleLogTarget = "tavik_app_lib::control::idle";

runtime::Task<void> idle_check(platform::AppHandle* app, std::shared_ptr<IdleExit> state, std::uint64_t generation) {
    auto slept = runtime::sleep_for(state->wait);
    co_await std::move(slept);
    if (state->generation.load() != generation) co_return;
    auto observing = state->observe();
    Observation seen = co_await std::move(observing);
    switch (decide(seen)) {
        case Decision::CheckAgain:
            arm(*app);
            break;
        case Decision::Quit:
            log::info(kIdleLogTarget, "background launch idle: quitting");
            app_handlers::QUIT_CONFIRMED.store(true);
            if (state->quit) state->quit();
            break;
        case Decision::StayUnsaved:
            log::warn(kIdleLogTarget, "background launch idle with unsaved projects: staying");
            break;
        case Decision::Stay:
            break;
    }
}

runtime::Task<Observation> observe_application(platform::Shell* shell) {
    Observation seen;
    seen.background = launch_mode::is_background(*shell);
    if (auto registry = shell->managed().get<ExternalSessions>()) seen.sessions = registry->has_sessions();
    if (auto sessions = shell->managed().get<state::ProjectSessions>()) {
        // One lock at a time: the queue's, then each window's project.
        {
            const auto main_session = sessions->main();
            const auto render_queue = main_session->state().render.render_queue;
            auto locking = render_queue->lock();
            auto queue = co_await std::move(locking);
            seen.render_busy = queue->is_running;
        }
        const auto windows = sessions->windows();
        for (const auto& window : windows) {
            auto reading = window.second->state().project.project.read();
            auto project = co_await std::move(reading);
            if (project->is_dirty) seen.unsaved = true;
        }
    }
    co_return seen;
}

}  // namespace

Decision decide(const Observation& seen) {
    if (seen.background && !seen.sessions && !seen.unsaved) {
        return seen.render_busy ? Decision::CheckAgain : Decision::Quit;
    }
    return seen.unsaved ? Decision::StayUnsaved : Decision::Stay;
}

void install(platform::Shell& shell, std::chrono::steady_clock::duration wait) {
    auto state = std::make_shared<IdleExit>();
    state->wait = wait;
    platform::Shell* app = &shell;
    state->observe = [app] { return observe_application(app); };
    state->quit = [app] { app->request_exit(0); };
    shell.managed().manage(std::move(state));
}

void arm_state(platform::AppHandle& app, const std::shared_ptr<IdleExit>& state) {
    const std::uint64_t generation = state->generation.fetch_add(1) + 1;
    runtime::spawn(idle_check(&app, state, generation));
}

void arm(platform::AppHandle& app) {
    if (!launch_mode::is_background(app)) return;
    auto state = app.managed().get<IdleExit>();
    if (!state) return;
    arm_state(app, state);
}

}  // namespace tavik::control::idle
