#include "ipc/front_window.hpp"

#include "ipc/command_table.hpp"
#include "ipc/project_sessions.hpp"
#include "platform/app_handle.hpp"
#include "utils/text.hpp"

namespace tavik::ipc {

namespace {

}  // namespace

std::unordered_set<std::string_view> front_window_commands_from(std::string_view text) {
    std::unordered_set<std::string_view> names;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = utils::trim_ascii_space(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.find("::commands::metal_preview::") == std::string_view::npos &&
            line.find("::commands::scrub::") == std::string_view::npos) {
            continue;
        }
        while (line.ends_with(',')) {
            line.remove_suffix(1);
        }
        names.insert(line.substr(line.rfind("::") + 2));
    }
    return names;
}

const std::unordered_set<std::string_view>& front_window_commands() {
    static const auto names = front_window_commands_from(registration_list_text());
    return names;
}

bool is_background_preview_call(const IpcCall& call) {
    const std::string_view label = call.window_label;
    if (label != "main" && !label.starts_with("editor-")) {
        return false;
    }
    if (!front_window_commands().contains(std::string_view(call.command))) {
        return false;
    }
    if (call.app == nullptr) {
        return false;
    }
    const auto sessions = call.app->managed().get<ProjectSessionsView>();
    if (!sessions) {
        return false;
    }
    return sessions->foreground_label() != label;
}

}  // namespace tavik::ipc
