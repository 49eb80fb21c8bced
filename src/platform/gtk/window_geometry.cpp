#include "platform/gtk/window_geometry.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tavik::platform::gtk {

namespace {

int scale_of(GtkWindow* window) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }

std::int32_t scaled(int value, int scale) {
    const long long product = static_cast<long long>(value) * scale;
    return static_cast<std::int32_t>(std::clamp<long long>(product, std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

window_state::WindowStateEntry capture_window_state(GtkWindow* window,
                                                    const std::optional<window_state::WindowStateEntry>& previous) {
    const int scale = scale_of(window);
    window_state::WindowStateEntry entry;
    entry.maximized = gtk_window_is_maximized(window) != FALSE;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    entry.fullscreen = surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    entry.visible = gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
    entry.decorated = gtk_window_get_decorated(window) != FALSE;
    if ((entry.maximized || entry.fullscreen) && previous) {
        entry.width = previous->width;
        entry.height = previous->height;
        entry.x = previous->x;
        entry.y = previous->y;
        entry.prev_x = previous->prev_x;
        entry.prev_y = previous->prev_y;
        return entry;
    }
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_get_position(window, &x, &y);
    entry.width = static_cast<std::uint32_t>(std::max(0, scaled(width, scale)));
    entry.height = static_cast<std::uint32_t>(std::max(0, scaled(height, scale)));
    entry.x = scaled(x, scale);
    entry.y = scaled(y, scale);
    entry.prev_x = entry.x;
    entry.prev_y = entry.y;
    return entry;
}

void apply_window_state(GtkWindow* window, const window_state::WindowStateEntry& entry) {
    const int scale = scale_of(window);
    gtk_window_set_decorated(window, entry.decorated);
    if (entry.width > 0 && entry.height > 0) {
        const int width = static_cast<int>(std::min<std::uint32_t>(entry.width / scale, 1 << 15));
        const int height = static_cast<int>(std::min<std::uint32_t>(entry.height / scale, 1 << 15));
        gtk_window_resize(window, std::max(1, width), std::max(1, height));
    }
    gtk_window_move(window, entry.x / scale, entry.y / scale);
    if (entry.maximized) gtk_window_maximize(window);
    if (entry.fullscreen) gtk_window_fullscreen(window);
}

}  // namespace tavik::platform::gtk
