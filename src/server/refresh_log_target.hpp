#pragma once
// The log target of the token refresh and of the token state it updates.

#include <string_view>

namespace tavik::server {

inline constexpr std::string_view kLogTarget = "tavik_app_lib::server::refresh";

}  // namespace tavik::server
