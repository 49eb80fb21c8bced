#pragma once
// The name of a scene folder, which is also the scene's name: it becomes a
// path component inside the project, so it may not climb, split or hide.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavik::previz_scene {

inline constexpr std::size_t kMaxFolderNameChars = 120;

// The name without surrounding Unicode white space, when that has 1 to 120
// characters (scalar values), does not start with ".", and holds no "/",
// ":", "\" or control character. Otherwise EditRejected "scene name
// <the name as given, quoted> must be 1-120 characters without / \ : or a
// leading dot".
Result<std::string> checked_folder_name(std::string_view name);

}  // namespace tavik::previz_scene
