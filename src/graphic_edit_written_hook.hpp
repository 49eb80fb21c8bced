#pragma once
// The one process-wide callback that learns of every rewrite of an HTML
// graphic file, including the rewrites made by undo and redo, so that the
// pages showing the file refresh. The HTML engine host installs it when it
// starts and removes it at shutdown; without it a rewrite is not reported.

#include <functional>
#include <string_view>

namespace tavik::graphic_edit {

// Replaces the hook; an empty function removes it.
void set_written_hook(std::function<void(std::string_view path)> hook);

// Calls the hook, if any, for a rewritten file.
void after_graphic_rewrite(std::string_view path);

}  // namespace tavik::graphic_edit
