#pragma once
// The main window's see-through background under the native preview
// monitors. The monitors are not laid over the page in this build yet, so
// the window keeps its opaque page background.

#include <string_view>

#include "error.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::window_setup {

inline Result<void> apply_transparent_window(platform::AppHandle&, std::string_view /*label*/) { return {}; }

}  // namespace tavik::window_setup
