#include "launch_mode_open.hpp"

#include "app_exit_deadline.hpp"
#include "platform/launch_mode.hpp"
#include "platform/shell.hpp"

namespace tavik::launch_mode {

void on_user_open(platform::Shell& shell) {
    if (auto mode = shell.managed().get<LaunchMode>()) {
        mode->end_background();
    }
    app_exit_deadline::show_or_relaunch(shell);
}

void on_second_launch(platform::Shell& shell, std::span<const std::string> args,
                      const std::filesystem::path&) {
    if (has_background_arg(args)) {
        return;  // a background start never brings a running application forward
    }
    on_user_open(shell);
}

}  // namespace tavik::launch_mode
