#include "commands/metal_preview/detach.hpp"

#include <fmt/format.h>

#include "preview/monitors/main_thread_reply.hpp"
#include "preview/monitors/monitor_windows.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::detach {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::metal_preview::detach";

// Waits for the job's answer; a job the event loop dropped answers `closed`.
runtime::Task<Outcome> answer_of(MainThreadReply<Outcome> reply, std::string closed) {
    auto received = reply.receive();
    auto got = co_await std::move(received);
    if (!got) co_return std::unexpected(std::move(closed));
    co_return std::move(*got);
}

runtime::Task<ipc::Answer> ensure_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto state = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto label = ipc::json_arg<std::string>(call, "windowLabel");
    if (!label) co_return ipc::message_failure(label.error().message);
    auto done = ensure_window_host(**app, std::move(*state), std::move(*label));
    const Outcome outcome = co_await std::move(done);
    co_return ipc::to_answer(outcome);
}

runtime::Task<ipc::Answer> attach_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto state = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto monitor = ipc::json_arg<std::string>(call, "monitor");
    if (!monitor) co_return ipc::message_failure(monitor.error().message);
    auto label = ipc::json_arg<std::string>(call, "windowLabel");
    if (!label) co_return ipc::message_failure(label.error().message);
    auto done = attach_monitor_to_window(**app, std::move(*state), std::move(*monitor), std::move(*label));
    const Outcome outcome = co_await std::move(done);
    co_return ipc::to_answer(outcome);
}

}  // namespace

runtime::Task<Outcome> ensure_window_host(platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> state,
                                          std::string window_label) {
    if (!window_exists(app, window_label)) co_return std::unexpected(window_not_found(window_label));
    // The job holds the only sender: dropping the job unanswered closes the wait.
    auto [sender, reply] = main_thread_reply<Outcome>();
    app.run_on_main([app = &app, state = std::move(state), label = window_label, sender = std::move(sender)] {
        auto registered = state->ensure_window_host(*app, label);
        if (!registered) {
            const std::string text = registered.error().to_string();
            log::error(kLogTarget, fmt::format("ensure_window_host({}) failed: {}", label, text));
            sender.send(std::unexpected(text));
            return;
        }
        sender.send(Outcome{});
    });
    auto answered = answer_of(std::move(reply), "ensure_window_host main-thread result channel closed");
    co_return co_await std::move(answered);
}

runtime::Task<Outcome> attach_monitor_to_window(platform::AppHandle& app,
                                                std::shared_ptr<preview::MetalPreviewState> state,
                                                std::string monitor, std::string window_label) {
    if (!window_exists(app, window_label)) co_return std::unexpected(window_not_found(window_label));
    // The job holds the only sender: dropping the job unanswered closes the wait.
    auto [sender, reply] = main_thread_reply<Outcome>();
    app.run_on_main([app = &app, state = std::move(state), monitor = std::move(monitor), label = window_label,
                     sender = std::move(sender)] {
        auto moved = state->attach_monitor_to_window(*app, label, monitor);
        if (!moved) {
            const std::string text = moved.error().to_string();
            log::error(kLogTarget,
                       fmt::format("attach_monitor_to_window(monitor={}, window={}) failed: {}", monitor, label, text));
            sender.send(std::unexpected(text));
            return;
        }
        sender.send(Outcome{});
    });
    auto answered = answer_of(std::move(reply), "attach_monitor_to_window main-thread result channel closed");
    co_return co_await std::move(answered);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::register_async_handler(dispatcher, "ensure_window_host", &ensure_call); !bound) return bound;
    return ipc::register_async_handler(dispatcher, "attach_monitor_to_window", &attach_call);
}

}  // namespace tavik::commands::metal_preview::detach
