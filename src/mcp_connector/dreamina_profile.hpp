#pragma once
// The Dreamina account profile name, checked before it reaches the tool's
// command line or names a state folder.

#include <expected>
#include <string>
#include <string_view>

namespace tavik::mcp_connector {

// 1 to 128 ASCII letters, digits, "-" or "_", starting with a letter or a
// digit; otherwise "invalid Dreamina account profile".
std::expected<void, std::string> validate_profile(std::string_view name);

}  // namespace tavik::mcp_connector
