#pragma once
// What the runtime cache's sources share: their log target and the code of
// the system call that just failed.

#include <cerrno>
#include <string_view>
#include <system_error>

namespace tavik::runtime_cache {

inline constexpr std::string_view kLogTarget = "tavik_app_lib::runtime_cache";

// errno as an error code, read right after the failing call.
inline std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace tavik::runtime_cache
