#pragma once
// Which window a monitor command addresses, decided on the run time before
// any main-thread work is posted.

#include <string>
#include <string_view>

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview {

// Whether a window labelled `label` exists now. Only the desktop shell knows
// its windows; under a handle that is no shell (a test's fake) every label
// is taken to exist, and the main-thread lookup of its content view decides.
bool window_exists(platform::AppHandle& app, std::string_view label);

// "window 'x' not found"
std::string window_not_found(std::string_view label);

}  // namespace tavik::commands::metal_preview
