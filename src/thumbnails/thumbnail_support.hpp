#pragma once
// What the thumbnail sources share: the target their events are logged
// under, and the times an HTML composition is shown at.

#include <string_view>

namespace tavik::commands::thumbnail {

inline constexpr std::string_view kThumbnailLogTarget = "tavik_app_lib::commands::thumbnail";

// A requested time up to this shows a composition's empty first frame...
inline constexpr double kHtmlEarlyTime = 0.01;
// ...so this fraction of its duration is shown instead.
inline constexpr double kHtmlFallbackFraction = 0.45;

}  // namespace tavik::commands::thumbnail
