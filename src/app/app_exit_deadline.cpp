#include "app_exit_deadline.hpp"

#include <memory>
#include <string>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "app_handlers/exit_persistence.hpp"
#include "commands/app_handlers/windows.hpp"
#include "state/app_lifecycle_log.hpp"
#include "crash_marker/crash_marker.hpp"
#include "platform/shell.hpp"
#include "runtime/runtime.hpp"
#include "utils/log.hpp"

namespace tavik::app_exit_deadline {

std::atomic<bool> EXITING{false};
std::atomic<std::int32_t> EXIT_CODE{0};

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::app_exit_deadline";

std::string_view text(bool value) { return value ? "true" : "false"; }

}  // namespace

bool arm(platform::Shell& shell, std::optional<std::int32_t> code,
         std::chrono::steady_clock::duration delay) {
    if (EXITING.exchange(true)) {
        return false;  // the first allowed exit keeps its code and its deadline
    }
    EXIT_CODE.store(code.value_or(0));
    auto timer = std::make_shared<asio::steady_timer>(runtime::blocking_pool(), delay);
    timer->async_wait([timer, &shell](const std::error_code& error) {
        if (error) {
            return;  // the pool is shutting down with the process
        }
        log::error(kLogTarget, "event loop did not finish an allowed exit; ending the process",
                   {{"code", std::to_string(EXIT_CODE.load())}});
        end_process(shell, false);
    });
    return true;
}

bool can_ask(const platform::Shell& shell) {
    return shell.has_window("main") || shell.has_window("project-manager");
}

void show_or_relaunch(platform::Shell& shell) {
    const bool exiting = EXITING.load();
    const bool ask = can_ask(shell);
    log::info(kLogTarget, "activate",
              {{"exiting", std::string(text(exiting))}, {"can_ask", std::string(text(ask))}});
    app_lifecycle_log::record("activate", "exiting=" + std::string(text(exiting)) +
                                              " can_ask=" + std::string(text(ask)));
    if (!exiting && ask) {
        app_handlers::show_primary_window(shell);
        return;
    }
    log::warn(kLogTarget, "launch reached a process with no window to show; relaunching");
    asio::post(runtime::blocking_pool(), [&shell] { end_process(shell, true); });
}

void end_process(platform::Shell& shell, bool relaunch) {
    if (auto persistence = shell.managed().get<app_handlers::ExitPersistence>()) {
        persistence->persist_on_exit();
    }
    crash_marker::clear_run_marker();
    shell.cleanup_before_exit();
    const std::int32_t code = EXIT_CODE.load();
    log::info(kLogTarget, "end-process",
              {{"code", std::to_string(code)}, {"relaunch", std::string(text(relaunch))}});
    app_lifecycle_log::record("end-process",
                              "code=" + std::to_string(code) + " relaunch=" + std::string(text(relaunch)));
    if (code == RESTART_EXIT_CODE || relaunch) {
        restart(shell);
        return;
    }
    shell.end_process(code);
}

void restart(platform::Shell& shell) {
    // Linux has no application bundle for the system to reopen: the program
    // always starts itself again with the arguments of this launch.
    log::info(kLogTarget, "relaunch", {{"via", "spawn"}});
    app_lifecycle_log::record("relaunch", "via=spawn");
    shell.relaunch();
}

}  // namespace tavik::app_exit_deadline
