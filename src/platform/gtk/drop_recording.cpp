#include "platform/gtk/drop_recording.hpp"

#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

#include "commands/native_drop_intake.hpp"

namespace tavik::platform::gtk {

namespace {

namespace intake = commands::native_drop_intake;

// The drag being recorded and the answers still owed to our own requests,
// by target. What was recorded stays readable after the drop, until the
// next drag begins. The view asks for some of the same targets itself; answers
// are alike, so ours are the first ones counted off and the rest are its.
struct Recorder {
    GdkDragContext* context = nullptr;
    std::map<std::string, int> owed;
};

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

std::string atom_name(GdkAtom atom) {
    gchar* name = gdk_atom_name(atom);
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    Recorder& state = recorder();
    if (state.context == context) return FALSE;
    // Held weakly: a finished drag's context goes away, and a later one may
    // be allocated at the same address.
    if (state.context != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(state.context), reinterpret_cast<gpointer*>(&state.context));
    }
    state.context = context;
    g_object_add_weak_pointer(G_OBJECT(context), reinterpret_cast<gpointer*>(&state.context));
    state.owed.clear();
    std::vector<std::string> targets;
    for (GList* at = gdk_drag_context_list_targets(context); at != nullptr; at = at->next) {
        targets.push_back(atom_name(GDK_POINTER_TO_ATOM(at->data)));
    }
    for (const auto& target : intake::drag_recording().begin(targets)) {
        ++state.owed[target];
        gtk_drag_get_data(widget, context, gdk_atom_intern(target.c_str(), FALSE), time);
    }
    return FALSE;  // the view goes on with its own handling of the motion
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint, gpointer) {
    Recorder& state = recorder();
    if (context != state.context || data == nullptr) return;
    const std::string target = atom_name(gtk_selection_data_get_target(data));
    const gint length = gtk_selection_data_get_length(data);
    if (length >= 0) {
        const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
        intake::drag_recording().received(target, std::string_view(bytes, static_cast<std::size_t>(length)));
    }
    auto owed = state.owed.find(target);
    if (owed != state.owed.end() && owed->second > 0) {
        --owed->second;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
    }
}

}  // namespace

void record_drags_over(GtkWidget* view) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
}

}  // namespace tavik::platform::gtk
