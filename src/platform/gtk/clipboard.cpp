#include "platform/gtk/clipboard.hpp"

#include <gtk/gtk.h>

namespace tavik::platform::gtk {

namespace {

using Done = std::function<void(std::vector<std::string>)>;

void on_uris(GtkClipboard*, gchar** uris, gpointer data) {
    // Owned here from the request on; freed whatever the answer.
    Done* done = static_cast<Done*>(data);
    std::vector<std::string> list;
    for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) list.emplace_back(*uri);
    (*done)(std::move(list));
    delete done;
}

}  // namespace

void request_clipboard_uris(Done done) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_uris(clipboard, &on_uris, new Done(std::move(done)));
}

}  // namespace tavik::platform::gtk
