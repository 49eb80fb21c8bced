#include "platform/shell_services.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_exit_deadline.hpp"
#include "app_handlers/access_rules.hpp"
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
