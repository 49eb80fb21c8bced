#include "preview/monitors/monitor_windows.hpp"

#include <fmt/format.h>

#include "platform/shell.hpp"

namespace tavik::commands::metal_preview {

bool window_exists(platform::AppHandle& app, std::string_view label) {
    if (auto* shell = dynamic_cast<platform::Shell*>(&app)) return shell->has_window(label);
    return true;
}

std::string window_not_found(std::string_view label) { return fmt::format("window '{}' not found", label); }

}  // namespace tavik::commands::metal_preview
