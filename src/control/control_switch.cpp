#include "control/control_switch.hpp"

#include <utility>

#include "control/command_link.hpp"
#include "control/server_seam.hpp"
#include "tavik-control/endpoint_file.hpp"
#include "utils/log.hpp"

namespace tavik::control {

namespace {

constexpr std::string_view kSwitchLog = "control";

runtime::Task<std::expected<void, std::string>> save_choice(const ControlSwitch& control, bool enabled) {
    auto folder = control.data_dir();
    if (!folder) co_return std::unexpected(std::string("no app data directory"));
    auto writing = runtime::spawn_blocking([dir = std::move(*folder), enabled] {
        return write_preference(Preference{enabled}, dir);
    });
    std::expected<void, std::string> written = co_await std::move(writing);
    if (!written) co_return std::unexpected("could not save the command-line control setting: " + written.error());
    co_return std::expected<void, std::string>();
}

}  // namespace

bool preference::enabled() {
    auto folder = app_data_dir();
    return folder && control_enabled(*folder);
}

ControlSwitch ControlSwitch::for_app(platform::AppHandle& app) {
    ControlSwitch control;
    control.link = [] { return command_link::install(command_link::default_places()); };
    control.unlink = [] { return command_link::remove(command_link::default_places()); };
    control.data_dir = [] { return app_data_dir(); };
    control.start_server = [&app] { return start_control_server(app); };
    control.stop_server = [&app] { stop_control_server(app); };
    return control;
}

runtime::Task<std::expected<bool, std::string>> set_cli_control_enabled(ControlSwitch control, bool enabled) {
    if (enabled) {
        auto linking = runtime::spawn_blocking(control.link);
        std::expected<void, std::string> linked = co_await std::move(linking);
        if (!linked) co_return std::unexpected(std::move(linked.error()));
        auto saving = save_choice(control, true);
        std::expected<void, std::string> saved = co_await std::move(saving);
        if (!saved) co_return std::unexpected(std::move(saved.error()));
        if (auto started = control.start_server(); !started) co_return std::unexpected(std::move(started.error()));
        co_return true;
    }
    auto saving = save_choice(control, false);
    std::expected<void, std::string> saved = co_await std::move(saving);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    control.stop_server();
    auto unlinking = runtime::spawn_blocking(control.unlink);
    std::expected<void, std::string> unlinked = co_await std::move(unlinking);
    if (!unlinked) log::warn(kSwitchLog, unlinked.error());
    co_return false;
}

}  // namespace tavik::control
