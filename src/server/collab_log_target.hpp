#pragma once
// The log target of the collaboration client and its sessions.

#include <string_view>

namespace tavik::server::collab {

inline constexpr std::string_view kLogTarget = "tavik_app_lib::server::collab";

}  // namespace tavik::server::collab
