#pragma once
// The system clipboard's URI list, read through GTK. No toolkit header here.

#include <functional>
#include <string>
#include <vector>

namespace tavik::platform::gtk {

// Asks the clipboard for "text/uri-list" and calls `done` once with the
// URIs offered, in order (none when the clipboard holds no URI list or its
// owner does not answer). Main thread only; `done` runs there too, once the
// owner has answered.
void request_clipboard_uris(std::function<void(std::vector<std::string>)> done);

}  // namespace tavik::platform::gtk
