#pragma once
// The log target of the application menu.

#include <string_view>

namespace tavik::menu {

inline constexpr std::string_view kLogTarget = "tavik_app_lib::menu";

}  // namespace tavik::menu
