#pragma once
// The log target the media import commands and their pipeline write under.

#include <string_view>

namespace tavik::commands::media::import {

inline constexpr std::string_view kMediaImportLogTarget = "tavik_app_lib::commands::media::import";

}  // namespace tavik::commands::media::import
