// Tear-off drags of the preview monitors with GTK's drag and drop: the drag
// leaves from the window's overlay (the webview keeps its own drags), shows
// the ghost centred under the pointer, offers one target with empty data and
// reports where the pointer was when the drag ended, in root-window points.

#include <gtk/gtk.h>

#include <memory>

#include "platform/gtk/gtk_shell.hpp"
#include "preview/native_drag.hpp"

namespace tavik::platform::gtk {

namespace {

using preview::CursorScreen;
using preview::DragError;

constexpr const char* kDragKey = "tavik-monitor-drag";
constexpr const char* kHandlersKey = "tavik-monitor-drag-handlers";

struct DragInFlight {
    std::function<void(CursorScreen)> ended;
};

GdkDevice* pointer_of(GtkWidget* widget) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

// The ghost image, or an empty 1 × 1 one when the bytes are no image.
GdkPixbuf* ghost_pixbuf(std::span<const std::uint8_t> bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (!bytes.empty() && gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader)) pixbuf = GDK_PIXBUF(g_object_ref(loaded));
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    if (pixbuf == nullptr) {
        pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
        gdk_pixbuf_fill(pixbuf, 0);
    }
    return pixbuf;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    static const guchar empty[1] = {0};
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, empty, 0);
}

// Ends every drag, dropped or not: the pointer's position is the end point.
void on_drag_end(GtkWidget* widget, GdkDragContext*, gpointer) {
    auto* drag = static_cast<DragInFlight*>(g_object_steal_data(G_OBJECT(widget), kDragKey));
    if (drag == nullptr) return;
    std::unique_ptr<DragInFlight> owned(drag);
    double x = 0;
    double y = 0;
    if (GdkDevice* pointer = pointer_of(widget)) gdk_device_get_position_double(pointer, nullptr, &x, &y);
    owned->ended({x, y});
}

// No snap-back animation: the page decides what a drop means.
gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) { return TRUE; }

class GtkMonitorDragHost final : public preview::MonitorDragHost {
public:
    explicit GtkMonitorDragHost(GtkShell& shell) : shell_(&shell) {}

    // The thread that runs the toolkit's loop owns its default context.
    bool on_main_thread() const override { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

    std::expected<CursorScreen, DragError> pointer_on_screen(std::string_view label) override {
        GtkWidget* widget = source_widget(label);
        if (widget == nullptr) return std::unexpected(DragError::no_native_view());
        GdkDevice* pointer = pointer_of(widget);
        if (pointer == nullptr) return std::unexpected(DragError::session_refused("no pointer device"));
        double x = 0;
        double y = 0;
        gdk_device_get_position_double(pointer, nullptr, &x, &y);
        return CursorScreen{x, y};
    }

    std::expected<void, DragError> begin_drag(std::string_view label, std::span<const std::uint8_t> ghost,
                                              std::function<void(CursorScreen)> ended) override {
        GtkWidget* widget = source_widget(label);
        if (widget == nullptr) return std::unexpected(DragError::no_native_view());
        GdkWindow* window = gtk_widget_get_window(widget);
        GdkDevice* pointer = pointer_of(widget);
        if (window == nullptr || pointer == nullptr) return std::unexpected(DragError::no_native_view());
        if (g_object_get_data(G_OBJECT(widget), kHandlersKey) == nullptr) {
            g_signal_connect(widget, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
            g_signal_connect(widget, "drag-end", G_CALLBACK(on_drag_end), nullptr);
            g_signal_connect(widget, "drag-failed", G_CALLBACK(on_drag_failed), nullptr);
            g_object_set_data(G_OBJECT(widget), kHandlersKey, widget);
        }
        int x = -1;
        int y = -1;
        gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
        const std::string target(preview::kTearOffTarget);
        const GtkTargetEntry entry{const_cast<char*>(target.c_str()), 0, 0};
        GtkTargetList* targets = gtk_target_list_new(&entry, 1);
        // A drag still in flight from this window ends before the next one.
        std::unique_ptr<DragInFlight> previous(
            static_cast<DragInFlight*>(g_object_steal_data(G_OBJECT(widget), kDragKey)));
        // A window closed mid-drag frees what the drag held.
        g_object_set_data_full(G_OBJECT(widget), kDragKey, new DragInFlight{std::move(ended)},
                               [](gpointer drag) { delete static_cast<DragInFlight*>(drag); });
        GdkEvent* event = gtk_get_current_event();
        GdkDragContext* context = gtk_drag_begin_with_coordinates(
            widget, targets, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE), 1, event, x, y);
        if (event != nullptr) gdk_event_free(event);
        gtk_target_list_unref(targets);
        if (context == nullptr) {
            std::unique_ptr<DragInFlight> dropped(
                static_cast<DragInFlight*>(g_object_steal_data(G_OBJECT(widget), kDragKey)));
            return std::unexpected(DragError::session_refused("gtk_drag_begin_with_coordinates returned no context"));
        }
        GdkPixbuf* pixbuf = ghost_pixbuf(ghost);
        gtk_drag_set_icon_pixbuf(context, pixbuf, gdk_pixbuf_get_width(pixbuf) / 2, gdk_pixbuf_get_height(pixbuf) / 2);
        g_object_unref(pixbuf);
        return {};
    }

private:
    GtkWidget* source_widget(std::string_view label) const {
        ShellWindow* window = shell_->find(label);
        if (window == nullptr || window->overlay == nullptr || !gtk_widget_get_realized(window->overlay)) {
            return nullptr;
        }
        return window->overlay;
    }

    GtkShell* shell_;
};

}  // namespace

void install_monitor_drag_host(GtkShell& shell) {
    shell.managed().manage(std::shared_ptr<preview::MonitorDragHost>(std::make_shared<GtkMonitorDragHost>(shell)));
}

}  // namespace tavik::platform::gtk
