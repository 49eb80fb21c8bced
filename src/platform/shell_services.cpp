#include "platform/shell_services.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_exit_deadline.hpp"
#include "app_handlers/access_rules.hpp"
#include "platform/app_config.hpp"
#include "ipc/answer.hpp"
#include "platform/dialogs.hpp"
#include "platform/notifications.hpp"
#include "platform/shell.hpp"
#include "platform/window_state.hpp"

namespace tavik::platform {

namespace {

using Args = const nlohmann::json&;
using Service = std::function<ipc::Answer(Shell&, Args, std::string_view caller)>;

// The window the call addresses: its "label" argument, else the caller.
std::string target_label(Args args, std::string_view caller) {
    if (const auto label = args.find("label"); label != args.end() && label->is_string()) {
        return label->get<std::string>();
    }
    return std::string(caller);
}

ipc::Answer window_answer(const WindowResult& result) {
    return result ? ipc::null_answer() : ipc::Answer(ipc::message_failure(result.error()));
}

Service dialog(std::string_view command) {
    return [command](Shell& shell, Args args, std::string_view) {
        auto service = shell.managed().get<DialogService>();
        if (!service) return ipc::Answer(ipc::message_failure("the dialog service is not available"));
        return dialogs::call_dialog_service(*service, command, args);
    };
}

// The desktop's notification server decides what is shown; the page is
// never asked to request a permission of its own.
ipc::Answer notify(Args args) {
    const auto title = args.find("title");
    if (title == args.end() || !title->is_string()) {
        return ipc::message_failure("the notification title must be a string");
    }
    std::string body;
    if (const auto value = args.find("body"); value != args.end() && !value->is_null()) {
        if (!value->is_string()) return ipc::message_failure("the notification body must be a string");
        body = value->get<std::string>();
    }
    auto shown = notifications::show({title->get<std::string>(), std::move(body)});
    return shown ? ipc::null_answer() : ipc::Answer(ipc::message_failure(shown.error()));
}

// A monitor's window of its own: one per monitor, always our own page
// (which reads the monitor from the window's label), never a page or a
// label the caller names freely. Its label is neither "main" nor
// "editor-…", so the editor's surface snapshots leave its monitor alone.
struct MonitorWindow {
    std::string_view label;
    std::string_view title;
};
constexpr MonitorWindow kMonitorWindows[] = {
    {"monitor-program", "Tavik Program Monitor"},
    {"monitor-source", "Tavik Source Monitor"},
};

const MonitorWindow* monitor_window(std::string_view label) {
    const auto found = std::ranges::find(kMonitorWindows, label, &MonitorWindow::label);
    return found == std::end(kMonitorWindows) ? nullptr : &*found;
}

// Where the window goes: {"x", "y"} in screen points, or nothing when the
// system should place it.
std::expected<std::optional<app_handlers::LogicalPosition>, std::string> window_position(Args args) {
    const auto x = args.find("x");
    const auto y = args.find("y");
    if (x == args.end() && y == args.end()) return std::nullopt;
    const auto coordinate = [&](nlohmann::json::const_iterator v) {
        return v != args.end() && v->is_number() && std::isfinite(v->get<double>()) &&
               std::abs(v->get<double>()) <= 1e6;
    };
    if (!coordinate(x) || !coordinate(y)) {
        return std::unexpected(std::string("the window position must be two finite numbers"));
    }
    return app_handlers::LogicalPosition{x->get<double>(), y->get<double>()};
}

ipc::Answer create_monitor_window(Shell& shell, Args args) {
    const auto label = args.find("label");
    const MonitorWindow* wanted =
        label != args.end() && label->is_string() ? monitor_window(label->get<std::string>()) : nullptr;
    if (wanted == nullptr) {
        return ipc::message_failure("a window of its own is made only for a monitor: monitor-program or monitor-source");
    }
    const auto position = window_position(args);
    if (!position) return ipc::message_failure(position.error());
    const app_handlers::WindowConfig* base = app_handlers::find_window_config("project-manager");
    if (base == nullptr) return ipc::message_failure("project-manager window config missing");
    app_handlers::WindowConfig config = *base;
    config.label = wanted->label;
    config.url = "index.html";
    config.title = wanted->title;
    // The least size the shell gives any window: the monitor alone needs no more.
    config.inner_size = config.min_inner_size.value_or(config.inner_size);
    config.transparent = false;
    config.visible = false;
    const std::string name(wanted->label);
    if (auto created = shell.create_window(config, name, {}); !created) {
        return ipc::message_failure(created.error());
    }
    if (*position) {
        const double scale = shell.scale_factor(name).value_or(1);
        const auto physical = [scale](double v) {
            return static_cast<std::int32_t>(std::clamp(std::lround(v * scale), -(1L << 24), 1L << 24));
        };
        // A window system that places windows itself ignores the move.
        (void)shell.set_outer_position(name, {physical((*position)->x), physical((*position)->y)});
    }
    return window_answer(shell.show_window(name));
}

// Only the monitors' windows are destroyed from the page: the main and
// project manager windows are hidden, never closed, and editor windows
// close through the close request their page answers.
ipc::Answer destroy_window(Shell& shell, Args args, std::string_view caller) {
    const std::string label = target_label(args, caller);
    if (monitor_window(label) == nullptr) {
        return ipc::message_failure("only a monitor's own window may be destroyed, not '" + label + "'");
    }
    return window_answer(shell.destroy_window(label));
}

// Pages talk to each other only in their own namespace: a page never
// sends what the back end would.
constexpr std::string_view kPageEventPrefix = "page://";

ipc::Answer emit_to(Shell& shell, Args args) {
    const auto target = args.find("target");
    const auto event = args.find("event");
    if (target == args.end() || !target->is_string() || event == args.end() || !event->is_string()) {
        return ipc::message_failure("emit_to needs a target window and an event name");
    }
    const std::string name = event->get<std::string>();
    if (!name.starts_with(kPageEventPrefix) || name.size() == kPageEventPrefix.size()) {
        return ipc::message_failure("a page may only send events named page://…, not '" + name + "'");
    }
    const auto payload = args.find("payload");
    const std::string window = target->get<std::string>();
    if (!shell.emit_to(window, name, payload != args.end() ? *payload : nlohmann::json(nullptr))) {
        return ipc::message_failure(window + " window not found");
    }
    return ipc::null_answer();
}

const std::map<std::string, Service, std::less<>>& services() {
    static const std::map<std::string, Service, std::less<>> table{
        {"plugin:process|exit",
         [](Shell& shell, Args args, std::string_view) {
             std::int32_t code = 0;
             if (const auto value = args.find("code"); value != args.end()) {
                 if (!value->is_number_integer() ||
                     !std::in_range<std::int32_t>(value->get<std::int64_t>())) {
                     return ipc::Answer(ipc::message_failure("the exit code must be an i32"));
                 }
                 code = value->get<std::int32_t>();
             }
             shell.request_exit(code);
             return ipc::null_answer();
         }},
        {"plugin:process|restart",
         [](Shell& shell, Args, std::string_view) {
             shell.request_exit(app_exit_deadline::RESTART_EXIT_CODE);
             return ipc::null_answer();
         }},
        {"plugin:window|show",
         [](Shell& shell, Args args, std::string_view caller) {
             return window_answer(shell.show_window(target_label(args, caller)));
         }},
        {"plugin:window|hide",
         [](Shell& shell, Args args, std::string_view caller) {
             return window_answer(shell.hide_window(target_label(args, caller)));
         }},
        {"plugin:window|set_focus",
         [](Shell& shell, Args args, std::string_view caller) {
             return window_answer(shell.focus_window(target_label(args, caller)));
         }},
        {"plugin:window|set_title",
         [](Shell& shell, Args args, std::string_view caller) {
             const auto value = args.find("value");
             if (value == args.end() || !value->is_string()) {
                 return ipc::Answer(ipc::message_failure("the window title must be a string"));
             }
             return window_answer(
                 shell.set_window_title(target_label(args, caller), value->get<std::string>()));
         }},
        {"plugin:window|destroy",
         [](Shell& shell, Args args, std::string_view caller) { return destroy_window(shell, args, caller); }},
        {"plugin:window|get_all_windows",
         [](Shell& shell, Args, std::string_view) { return ipc::json_answer(shell.window_labels()); }},
        {"plugin:webview|create_webview_window",
         [](Shell& shell, Args args, std::string_view) { return create_monitor_window(shell, args); }},
        {"plugin:event|emit_to", [](Shell& shell, Args args, std::string_view) { return emit_to(shell, args); }},
        {"plugin:dialog|message", dialog("message")},
        {"plugin:dialog|ask", dialog("ask")},
        {"plugin:dialog|confirm", dialog("confirm")},
        {"plugin:dialog|open", dialog("open")},
        {"plugin:dialog|save", dialog("save")},
        {"plugin:notification|is_permission_granted",
         [](Shell&, Args, std::string_view) { return ipc::json_answer(true); }},
        {"plugin:notification|request_permission",
         [](Shell&, Args, std::string_view) { return ipc::json_answer("granted"); }},
        {"plugin:notification|notify", [](Shell&, Args args, std::string_view) { return notify(args); }},
        {"plugin:window-state|filename",
         [](Shell&, Args, std::string_view) { return ipc::json_answer(std::string(window_state::kWindowStateFile)); }},
    };
    return table;
}

}  // namespace

ipc::Answer call_shell_service(Shell& shell, const app_handlers::AccessAuthority& access,
                               std::string_view command, const ipc::CallBody& body,
                               std::string_view window_label) {
    if (auto allowed = access.check(command, {window_label, window_label, true}); !allowed) {
        return ipc::message_failure(allowed.error());
    }
    const auto service = services().find(command);
    if (service == services().end()) {
        return ipc::message_failure(fmt::format("Command {} not found", command));
    }
    static const nlohmann::json no_args = nlohmann::json::object();
    const auto* args = std::get_if<nlohmann::json>(&body);
    return service->second(shell, args != nullptr && args->is_object() ? *args : no_args,
                           window_label);
}

}  // namespace tavik::platform
