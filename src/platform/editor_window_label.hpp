#pragma once
// Which window labels name an editor window. Lives here so the preview
// monitors, which dock into editor windows, can ask without the window
// commands.

#include <string_view>

namespace tavik::commands::project_windows {

// "main", or longer than six characters and "editor-…".
bool is_editor_window(std::string_view label);

}  // namespace tavik::commands::project_windows
