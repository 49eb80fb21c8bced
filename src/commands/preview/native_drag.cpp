#include "commands/preview/native_drag.hpp"

#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "preview/native_drag.hpp"
#include "runtime/oneshot.hpp"

namespace tavik::commands::preview::native_drag {

using tavik::preview::DragError;
using tavik::preview::MonitorDragHost;
using tavik::preview::MonitorKind;

runtime::Task<std::expected<void, std::string>> preview_drag_monitor_as_window(ipc::CallingWindow window,
                                                                               MonitorKind monitor,
                                                                               std::string ghost_png_b64) {
    if (window.label != "main") co_return std::unexpected(DragError::not_main_webview(window.label).to_string());
    if (window.app == nullptr) {
        co_return std::unexpected(DragError::session_refused("dispatch to main failed: no application").to_string());
    }
    platform::AppHandle& app = *window.app;
    auto [sender, receiver] = runtime::oneshot<std::expected<void, DragError>>();
    // Only the posted work holds the sender: work the loop drops closes the channel.
    app.run_on_main([&app, label = window.label, monitor, ghost = std::move(ghost_png_b64),
                     sender = std::move(sender)] {
        auto host = app.managed().get<MonitorDragHost>();
        if (host && !host->on_main_thread()) {
            sender.send(std::unexpected(
                DragError::session_refused("main-thread dispatch did not land on the main thread")));
            return;
        }
        sender.send(tavik::preview::begin_drag_session_on_main(app, label, monitor, ghost));
    });
    std::optional<std::expected<void, DragError>> started = co_await receiver.receive();
    if (!started) co_return std::unexpected(DragError::session_refused("main thread dropped sender").to_string());
    if (!*started) co_return std::unexpected(started->error().to_string());
    co_return std::expected<void, std::string>{};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "preview_drag_monitor_as_window", &preview_drag_monitor_as_window,
                             ipc::arg::window("window"), ipc::arg::json<MonitorKind>("monitor"),
                             ipc::arg::json<std::string>("ghostPngB64"));
}

}  // namespace tavik::commands::preview::native_drag
