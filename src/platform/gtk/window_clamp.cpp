// The window clamp on GTK 3: the toolkit's logical pixels times the
// window's integer scale give the physical pixels the clamp works in; work
// areas come from the monitors, scale changes from "notify::scale-factor".
// Wayland keeps window positions to itself, so there only sizes are clamped.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/gtk/gtk_shell.hpp"
#include "utils/user_dirs.hpp"
#include "utils/window_clamp.hpp"

namespace tavik::platform::gtk {

namespace {

namespace wc = window_clamp;

std::uint32_t physical(int logical, int scale) {
    return logical <= 0 ? 0 : static_cast<std::uint32_t>(logical) * static_cast<std::uint32_t>(scale);
}

std::int32_t physical_position(int logical, int scale) {
    const std::int64_t value = std::int64_t{logical} * scale;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

int logical(std::int64_t physical_value, int scale) {
    const std::int64_t value = physical_value / std::max(scale, 1);
    return static_cast<int>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

bool on_wayland(GdkDisplay* display) {
    return display != nullptr && std::strcmp(G_OBJECT_TYPE_NAME(display), "GdkWaylandDisplay") == 0;
}

std::optional<wc::Monitor> monitor_model(GdkMonitor* monitor) {
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
    return wc::Monitor{{physical_position(area.x, scale), physical_position(area.y, scale),
                        physical(area.width, scale), physical(area.height, scale)},
                       static_cast<double>(scale)};
}

class GtkWindowModel final : public wc::WindowModel {
public:
    explicit GtkWindowModel(ShellWindow& window) : window_(window) {}

    std::string label() const override { return window_.label; }

    wc::Query<double> scale_factor() const override { return static_cast<double>(scale()); }

    wc::Query<bool> is_fullscreen() const override {
        GdkWindow* gdk = native();
        if (gdk == nullptr) return std::unexpected(std::string("the window is not realised"));
        return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }

    wc::Query<wc::Size> inner_size() const override {
        int width = 0;
        int height = 0;
        gtk_window_get_size(gtk_window(), &width, &height);
        return wc::Size{physical(width, scale()), physical(height, scale())};
    }

    wc::Query<wc::Size> outer_size() const override {
        GdkWindow* gdk = native();
        if (gdk == nullptr) return std::unexpected(std::string("the window is not realised"));
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        const auto inner = inner_size();
        // A frame not known yet (no window manager answer) is the inner size.
        return wc::Size{std::max(physical(frame.width, scale()), inner->width),
                        std::max(physical(frame.height, scale()), inner->height)};
    }

    wc::Query<std::optional<wc::Position>> outer_position() const override {
        if (on_wayland(gtk_widget_get_display(window_.window))) return std::optional<wc::Position>{};
        GdkWindow* gdk = native();
        if (gdk == nullptr) return std::unexpected(std::string("the window is not realised"));
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        return std::optional<wc::Position>{
            wc::Position{physical_position(frame.x, scale()), physical_position(frame.y, scale())}};
    }

    wc::Query<std::optional<wc::Monitor>> current_monitor() const override {
        GdkWindow* gdk = native();
        GdkDisplay* display = gtk_widget_get_display(window_.window);
        if (gdk == nullptr || display == nullptr) return std::optional<wc::Monitor>{};
        return monitor_model(gdk_display_get_monitor_at_window(display, gdk));
    }

    wc::Query<std::optional<wc::Monitor>> primary_monitor() const override {
        GdkDisplay* display = gtk_widget_get_display(window_.window);
        if (display == nullptr) return std::optional<wc::Monitor>{};
        return monitor_model(gdk_display_get_primary_monitor(display));
    }

    wc::Query<void> set_inner_size(wc::Size size) override {
        gtk_window_resize(gtk_window(), std::max(logical(size.width, scale()), 1),
                          std::max(logical(size.height, scale()), 1));
        return {};
    }

    wc::Query<void> set_outer_position(wc::Position position) override {
        gtk_window_move(gtk_window(), logical(position.x, scale()), logical(position.y, scale()));
        return {};
    }

private:
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_.window); }
    GdkWindow* native() const { return gtk_widget_get_window(window_.window); }
    int scale() const { return std::max(gtk_widget_get_scale_factor(window_.window), 1); }

    ShellWindow& window_;
};

// What the signal handlers share; freed with the window.
struct ClampAttachment {
    explicit ClampAttachment(ShellWindow& window, std::optional<std::filesystem::path> config_dir)
        : model(window), clamp(std::move(config_dir)) {}
    GtkWindowModel model;
    wc::WindowClamp clamp;
    std::optional<wc::Size> last_size;  // configure events also report moves
};

void free_attachment(gpointer data, GClosure*) { delete static_cast<ClampAttachment*>(data); }

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* attachment = static_cast<ClampAttachment*>(data);
    const int scale = std::max(gtk_widget_get_scale_factor(widget), 1);
    (void)event;
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    const wc::Size size{physical(width, scale), physical(height, scale)};
    if (attachment->last_size != size) {
        attachment->last_size = size;
        attachment->clamp.on_resized(attachment->model, size);
    }
    return FALSE;
}

void on_scale_factor(GObject* widget, GParamSpec*, gpointer data) {
    auto* attachment = static_cast<ClampAttachment*>(data);
    attachment->clamp.on_scale_changed(attachment->model,
                                       static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(widget))));
}

// Nothing may reach the attachment once the window is going; disconnecting
// the handler that owns it frees it.
void on_clamped_window_destroy(GtkWidget* widget, gpointer data) {
    g_signal_handlers_disconnect_by_data(widget, data);
}

}  // namespace

void attach_window_clamp(ShellWindow& window) {
    if (!wc::clamps(window.label)) return;
    std::optional<std::filesystem::path> config_dir;
    if (auto dir = utils::config_dir()) config_dir = std::move(*dir);
    auto* attachment = new ClampAttachment(window, std::move(config_dir));
    // The configure handler owns the attachment; both handlers go with the
    // window, which outlives neither.
    g_signal_connect_data(window.window, "configure-event", G_CALLBACK(on_configure), attachment,
                          &free_attachment, GConnectFlags(0));
    g_signal_connect(window.window, "notify::scale-factor", G_CALLBACK(on_scale_factor), attachment);
    g_signal_connect(window.window, "destroy", G_CALLBACK(on_clamped_window_destroy), attachment);
}

}  // namespace tavik::platform::gtk
