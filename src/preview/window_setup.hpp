#pragma once
// The main window's see-through background under the native preview
// monitors: done by the shell's view host, once, from the setup hook.

#include <string_view>

#include "base/error.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::window_setup {

// Fails only when the window cannot be had; a webview without the rendering
// rate switch keeps its default rate and says so in the log.
Result<void> apply_transparent_window(platform::AppHandle& app, std::string_view label);

}  // namespace tavik::window_setup
