// Extra mouse buttons, touchpad swipes and the wheel source of one window.
// Signals run before the page sees the event. Only the application's own
// windows are watched: Linux desktops give no session-wide tap.

#include <nlohmann/json.hpp>

#include "platform/gtk/gtk_shell.hpp"
#include "state/mouse_nav.hpp"

namespace tavik::platform::gtk {

namespace {

namespace nav = state::mouse_nav;

void emit_direction(ShellWindow& window, std::string_view direction) {
    window.shell->emit_all(nav::EVENT, nlohmann::json(std::string(direction)));
}

// The back and forward buttons are the page's to interpret: the webview
// would otherwise step its own history, leaving the application's page.
// Every other button goes on to the page.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    const auto direction = nav::direction_for_button(event->button);
    if (!direction) return FALSE;
    if (event->type == GDK_BUTTON_PRESS) {
        emit_direction(*static_cast<ShellWindow*>(data), *direction);
    }
    return TRUE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer) {
    return nav::direction_for_button(event->button) ? TRUE : FALSE;
}

// A swipe is judged once, on its end, over the whole horizontal travel of
// that window's gesture.
gboolean on_touchpad_swipe(GtkWidget* view, GdkEvent* event, gpointer data) {
    if (event->type != GDK_TOUCHPAD_SWIPE) return FALSE;
    static constexpr const char* kTravel = "tavik-swipe-travel";
    auto* travel = static_cast<double*>(g_object_get_data(G_OBJECT(view), kTravel));
    if (travel == nullptr) {
        travel = new double(0);
        g_object_set_data_full(G_OBJECT(view), kTravel, travel,
                               [](gpointer p) { delete static_cast<double*>(p); });
    }
    const GdkEventTouchpadSwipe& swipe = event->touchpad_swipe;
    switch (swipe.phase) {
        case GDK_TOUCHPAD_GESTURE_PHASE_BEGIN: *travel = 0; break;
        case GDK_TOUCHPAD_GESTURE_PHASE_UPDATE: *travel += swipe.dx; break;
        case GDK_TOUCHPAD_GESTURE_PHASE_END:
            if (auto direction = nav::direction_for_swipe(*travel)) {
                emit_direction(*static_cast<ShellWindow*>(data), *direction);
            }
            *travel = 0;
            break;
        default: *travel = 0; break;
    }
    return FALSE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    static thread_local nav::WheelSourceTracker tracker;
    auto* window = static_cast<ShellWindow*>(data);
    GdkDevice* device = gdk_event_get_source_device(reinterpret_cast<GdkEvent*>(event));
    const auto kind = device != nullptr && gdk_device_get_source(device) == GDK_SOURCE_TOUCHPAD
                          ? nav::WheelKind::trackpad
                          : nav::WheelKind::mouse;
    if (auto script = tracker.observe(window->view, kind, static_cast<double>(event->time) / 1000.0)) {
        call_page(window->view, std::string(*script).c_str(), nullptr);
    }
    return FALSE;
}

}  // namespace

void attach_mouse_navigation(ShellWindow& window) {
    GtkWidget* view = GTK_WIDGET(window.view);
    gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                    GDK_SMOOTH_SCROLL_MASK | GDK_TOUCHPAD_GESTURE_MASK);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &window);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), &window);
    g_signal_connect(view, "event", G_CALLBACK(on_touchpad_swipe), &window);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), &window);
}

}  // namespace tavik::platform::gtk
