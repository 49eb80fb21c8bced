#include "commands/notify.hpp"

#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"

namespace tavik::commands::notify {

runtime::Task<std::expected<void, std::string>> notify_generation_complete(ipc::CallingWindow window,
                                                                           std::string title, std::string body) {
    std::shared_ptr<DesktopNotifications> desktop;
    if (window.app != nullptr) desktop = window.app->managed().get<DesktopNotifications>();
    if (!desktop) co_return std::unexpected(std::string(kNotAvailable));
    const std::expected<bool, std::string> focused = desktop->window_focused(window.label);
    if (!focused) co_return std::unexpected(focused.error());
    if (*focused) co_return std::expected<void, std::string>{};
    co_return desktop->show(title, body);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "notify_generation_complete", &notify_generation_complete,
                             ipc::arg::window("window"), ipc::arg::json<std::string>("title"),
                             ipc::arg::json<std::string>("body"));
}

}  // namespace tavik::commands::notify
