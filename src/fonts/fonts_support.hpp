#pragma once
// What the font command sources share: the target their events are logged
// under.

#include <string_view>

namespace tavik::commands::fonts {

inline constexpr std::string_view kFontsLogTarget = "tavik_app_lib::commands::fonts";

}  // namespace tavik::commands::fonts
