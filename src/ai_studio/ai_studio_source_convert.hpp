#pragma once
// The root check of the AI studio's input conversion: whether the project
// root the page names is the folder open in the window.

#include <filesystem>

namespace tavik::commands::ai_studio_source_convert {

// Whether both paths resolve to the same folder, compared component by
// component; false when either cannot be resolved.
bool same_root(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace tavik::commands::ai_studio_source_convert
