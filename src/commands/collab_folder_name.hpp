#pragma once
// The folder name a team project's display name gives on this device.

#include <string>
#include <string_view>

namespace tavik::commands::collab {

// `name` with the characters no file system takes, and every control
// character, made hyphens; blanks and leading full stops trimmed; at most
// 200 bytes cut on a character boundary; "Shared Project" when nothing is
// left.
std::string sanitize_folder_name(std::string_view name);

}  // namespace tavik::commands::collab
