#pragma once
// A GTK window's frame as the window-state service records it, and back.
// Physical pixels: GTK 3's logical sizes and positions times the window's
// integer scale factor.

#include <gtk/gtk.h>

#include <optional>

#include "platform/window_state.hpp"

namespace tavik::platform::gtk {

// The window's state now. A maximised or full-screen window keeps the size
// and position of `previous` (its last normal frame), so that it comes back
// to that frame when it leaves the maximised state.
window_state::WindowStateEntry capture_window_state(GtkWindow* window,
                                                    const std::optional<window_state::WindowStateEntry>& previous);

// Size, position, maximised, full-screen and decorations; never visibility.
void apply_window_state(GtkWindow* window, const window_state::WindowStateEntry& entry);

}  // namespace tavik::platform::gtk
