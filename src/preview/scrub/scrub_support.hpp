#pragma once
// What the scrub sources share: the target their events are logged under
// and the error a frame they cannot produce is reported as.

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace tavik::commands::scrub {

inline constexpr std::string_view kScrubLogTarget = "tavik_app_lib::commands::scrub";

inline TavikError playback(std::string text) { return TavikError(error_kind::PlaybackError{std::move(text)}); }

}  // namespace tavik::commands::scrub
