#pragma once
// What the Source monitor's commands share: the error their failures are
// reported as and the text for a Source render session that is not running.

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace tavik::commands::metal_preview::source {

inline constexpr std::string_view kNoSourceSession = "the MLT source session is not running";

inline TavikError playback_error(std::string text) { return TavikError(error_kind::PlaybackError{std::move(text)}); }

}  // namespace tavik::commands::metal_preview::source
