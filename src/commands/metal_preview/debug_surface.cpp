#include "commands/metal_preview/debug_surface.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "preview/monitors/main_thread_reply.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::commands::metal_preview::debug_surface {

namespace {

using Report = std::expected<nlohmann::json, std::string>;

// The core's attachment report with what the command layer adds: the
// back end's name and both schedulers' mode epochs. nlohmann objects keep
// their keys sorted, which is the order the report is written in.
Report build_report(preview::MetalPreviewState& state) {
    auto attach = state.surface_attach_debug();
    if (!attach) return std::unexpected(attach.error().to_string());
    nlohmann::json report = std::move(*attach);
    if (report.is_object()) {
        report["backend"] = "mlt";
        report["programModeEpoch"] = state.scheduler(preview::Monitor::Program).mode_epoch.load();
        report["sourceModeEpoch"] = state.scheduler(preview::Monitor::Source).mode_epoch.load();
    }
    return report;
}

runtime::Task<ipc::Answer> debug_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto state = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto report = get_monitor_surface_debug(**app, std::move(*state));
    const Report got = co_await std::move(report);
    if (!got) co_return ipc::message_failure(got.error());
    co_return ipc::json_answer(*got);
}

}  // namespace

runtime::Task<Report> get_monitor_surface_debug(platform::AppHandle& app,
                                                std::shared_ptr<preview::MetalPreviewState> state) {
    // The job holds the only sender: dropping the job unanswered closes the wait.
    auto [sender, reply] = main_thread_reply<Report>();
    app.run_on_main([sender = std::move(sender), state = std::move(state)] { sender.send(build_report(*state)); });
    auto received = reply.receive_for(kReportLimit);
    auto got = co_await std::move(received);
    if (!got) co_return std::unexpected(fmt::format("surface debug snapshot timed out: {}", describe(got.error())));
    co_return std::move(*got);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "get_monitor_surface_debug", &debug_call);
}

}  // namespace tavik::commands::metal_preview::debug_surface
