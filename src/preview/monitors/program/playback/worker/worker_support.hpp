#pragma once
// What the playback worker's sources share: the target their log lines
// are filed under.

#include <string_view>

namespace tavik::commands::metal_preview::program::playback::worker {

inline constexpr std::string_view kTarget = "tavik_app_lib::commands::metal_preview::program::playback::worker";

}  // namespace tavik::commands::metal_preview::program::playback::worker
