#pragma once
// The log target of what a quit or an update hand-over persists.

#include <string_view>

namespace tavik::app_exit_persistence {

inline constexpr std::string_view kLogTarget = "tavik_app_lib::app_exit_persistence";

}  // namespace tavik::app_exit_persistence
