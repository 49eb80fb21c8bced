// The window-manager side of the GTK shell: windows made and destroyed by
// label, their frames and states, and the displays. GTK 3 speaks logical
// units times an integer scale; everything here answers physical pixels.
// Wayland keeps window positions to itself: a position read there is the
// one GTK last asked for, and moves are left to the compositor, so only
// sizes and states carry over.

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/app_config.hpp"
#include "platform/gtk/gtk_shell.hpp"

namespace tavik::platform::gtk {

namespace {

std::int32_t saturate(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t physical_extent(int logical, int scale) {
    return logical <= 0 ? 0 : static_cast<std::uint32_t>(logical) * static_cast<std::uint32_t>(scale);
}

int window_scale(const ShellWindow& window) { return std::max(gtk_widget_get_scale_factor(window.window), 1); }

bool on_wayland(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    return display != nullptr && std::strcmp(G_OBJECT_TYPE_NAME(display), "GdkWaylandDisplay") == 0;
}

Display display_of(GdkMonitor* monitor) {
    const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    Display out;
    if (const char* model = gdk_monitor_get_model(monitor); model != nullptr && *model != '\0') {
        out.name = model;
    }
    out.position = {saturate(std::int64_t{geometry.x} * scale), saturate(std::int64_t{geometry.y} * scale)};
    out.size = {physical_extent(geometry.width, scale), physical_extent(geometry.height, scale)};
    out.work_position = {saturate(std::int64_t{work.x} * scale), saturate(std::int64_t{work.y} * scale)};
    out.work_size = {physical_extent(work.width, scale), physical_extent(work.height, scale)};
    out.scale = static_cast<double>(scale);
    return out;
}

GdkWindowState gdk_state(const ShellWindow& window) {
    GdkWindow* native = gtk_widget_get_window(window.window);
    return native == nullptr ? GdkWindowState(0) : gdk_window_get_state(native);
}

}  // namespace

WindowResult GtkShell::with_window(std::string_view label,
                                   std::function<WindowResult(ShellWindow&)> work) const {
    return on_main([&]() -> WindowResult {
        ShellWindow* window = find(label);
        if (window == nullptr) return std::unexpected(std::string(label) + " window not found");
        return work(*window);
    });
}

WindowResult GtkShell::create_window(const app_handlers::WindowConfig& config, const std::string& label,
                                     PageLoadHook on_page_load) {
    return on_main([&]() -> WindowResult {
        if (find(label) != nullptr) return std::unexpected("a window labelled " + label + " already exists");
        make_window(config, label, std::move(on_page_load));
        return {};
    });
}

WindowResult GtkShell::destroy_window(std::string_view label) {
    return with_window(label, [](ShellWindow& window) -> WindowResult {
        // Saved first: the record is gone with the window.
        save_window_state(window);
        gtk_widget_destroy(window.window);
        return {};
    });
}

WindowQuery<double> GtkShell::scale_factor(std::string_view label) const {
    double scale = 1;
    auto read = with_window(label, [&](ShellWindow& window) -> WindowResult {
        scale = static_cast<double>(window_scale(window));
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return scale;
}

WindowQuery<Point> GtkShell::outer_position(std::string_view label) const {
    Point point;
    auto read = with_window(label, [&](ShellWindow& window) -> WindowResult {
        const int scale = window_scale(window);
        int x = 0;
        int y = 0;
        if (GdkWindow* native = gtk_widget_get_window(window.window);
            native != nullptr && gtk_widget_get_visible(window.window)) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(native, &frame);
            x = frame.x;
            y = frame.y;
        } else {
            gtk_window_get_position(GTK_WINDOW(window.window), &x, &y);
        }
        point = {saturate(std::int64_t{x} * scale), saturate(std::int64_t{y} * scale)};
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return point;
}

WindowQuery<Extent> GtkShell::inner_size(std::string_view label) const {
    Extent size;
    auto read = with_window(label, [&](ShellWindow& window) -> WindowResult {
        const int scale = window_scale(window);
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
        size = {physical_extent(width, scale), physical_extent(height, scale)};
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return size;
}

WindowQuery<Extent> GtkShell::outer_size(std::string_view label) const {
    Extent size;
    auto read = with_window(label, [&](ShellWindow& window) -> WindowResult {
        const int scale = window_scale(window);
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
        size = {physical_extent(width, scale), physical_extent(height, scale)};
        if (GdkWindow* native = gtk_widget_get_window(window.window);
            native != nullptr && gtk_widget_get_visible(window.window)) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(native, &frame);
            // A frame the window manager has not reported yet is the inner size.
            size.width = std::max(size.width, physical_extent(frame.width, scale));
            size.height = std::max(size.height, physical_extent(frame.height, scale));
        }
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return size;
}

WindowQuery<WindowFlags> GtkShell::window_flags(std::string_view label) const {
    WindowFlags flags;
    auto read = with_window(label, [&](ShellWindow& window) -> WindowResult {
        const GdkWindowState state = gdk_state(window);
        flags.visible = gtk_widget_get_visible(window.window) != FALSE;
        flags.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        flags.maximized = gtk_window_is_maximized(GTK_WINDOW(window.window)) != FALSE;
        flags.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return flags;
}

WindowResult GtkShell::set_maximized(std::string_view label, bool maximized) {
    return with_window(label, [maximized](ShellWindow& window) -> WindowResult {
        if (maximized) {
            gtk_window_maximize(GTK_WINDOW(window.window));
        } else {
            gtk_window_unmaximize(GTK_WINDOW(window.window));
        }
        return {};
    });
}

WindowResult GtkShell::set_fullscreen(std::string_view label, bool fullscreen) {
    return with_window(label, [fullscreen](ShellWindow& window) -> WindowResult {
        if (fullscreen) {
            gtk_window_fullscreen(GTK_WINDOW(window.window));
        } else {
            gtk_window_unfullscreen(GTK_WINDOW(window.window));
        }
        return {};
    });
}

WindowResult GtkShell::set_minimized(std::string_view label, bool minimized) {
    return with_window(label, [minimized](ShellWindow& window) -> WindowResult {
        if (minimized) {
            gtk_window_iconify(GTK_WINDOW(window.window));
        } else {
            gtk_window_deiconify(GTK_WINDOW(window.window));
        }
        return {};
    });
}

WindowResult GtkShell::set_outer_position(std::string_view label, Point position) {
    return with_window(label, [position](ShellWindow& window) -> WindowResult {
        if (on_wayland(window.window)) return {};  // the compositor places windows
        const int scale = window_scale(window);
        gtk_window_move(GTK_WINDOW(window.window), position.x / scale, position.y / scale);
        return {};
    });
}

WindowResult GtkShell::set_inner_size(std::string_view label, Extent size) {
    return with_window(label, [size](ShellWindow& window) -> WindowResult {
        const auto scale = static_cast<std::uint32_t>(window_scale(window));
        const int width = static_cast<int>(std::min<std::uint32_t>(size.width / scale, 1U << 15));
        const int height = static_cast<int>(std::min<std::uint32_t>(size.height / scale, 1U << 15));
        gtk_window_resize(GTK_WINDOW(window.window), std::max(width, 1), std::max(height, 1));
        return {};
    });
}

WindowQuery<std::vector<Display>> GtkShell::displays() const {
    std::vector<Display> out;
    auto read = on_main([&]() -> WindowResult {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return std::unexpected(std::string("no display is open"));
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(display_of(monitor));
        }
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

WindowQuery<std::optional<Display>> GtkShell::current_display(std::string_view label) const {
    std::optional<Display> out;
    auto read = with_window(label, [&](ShellWindow& window) -> WindowResult {
        GdkDisplay* display = gtk_widget_get_display(window.window);
        if (display == nullptr) return {};
        GdkMonitor* monitor = nullptr;
        if (GdkWindow* native = gtk_widget_get_window(window.window);
            native != nullptr && gtk_widget_get_visible(window.window)) {
            monitor = gdk_display_get_monitor_at_window(display, native);
        } else {
            int x = 0;
            int y = 0;
            gtk_window_get_position(GTK_WINDOW(window.window), &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
        if (monitor != nullptr) out = display_of(monitor);
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

WindowQuery<std::optional<Display>> GtkShell::primary_display() const {
    std::optional<Display> out;
    auto read = on_main([&]() -> WindowResult {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return {};
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        // X servers without a primary output (virtual monitors) name none:
        // the first display stands in for it.
        if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
            monitor = gdk_display_get_monitor(display, 0);
        }
        if (monitor != nullptr) out = display_of(monitor);
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

WindowResult GtkShell::save_window_states() {
    return on_main([this]() -> WindowResult {
        gtk::save_window_states(*this);
        return {};
    });
}

}  // namespace tavik::platform::gtk
