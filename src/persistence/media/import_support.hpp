#pragma once
// What the project's import sources share: the log target they write under
// and the time an import record is stamped with.

#include <chrono>
#include <string_view>

#include "utils/json/json.hpp"

namespace tavik::commands::project::import {

inline constexpr std::string_view kImportLogTarget = "tavik_app_lib::commands::project::import";

inline json::UtcDateTime utc_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace tavik::commands::project::import
