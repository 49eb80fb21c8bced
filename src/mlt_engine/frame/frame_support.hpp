#pragma once
// What the frame commands share: the error every failure to capture,
// render or compare a frame is reported as.

#include <string>
#include <utility>

#include "base/error.hpp"

namespace tavik::commands::mlt_frame {

inline TavikError playback(std::string text) { return TavikError(error_kind::PlaybackError{std::move(text)}); }

}  // namespace tavik::commands::mlt_frame
