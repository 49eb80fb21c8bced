#pragma once
// What the compare view's sources share: the error every compare failure
// is reported as.

#include <string>
#include <utility>

#include "base/error.hpp"

namespace tavik::commands::metal_preview::compare {

inline TavikError playback_error(std::string text) { return TavikError(error_kind::PlaybackError{std::move(text)}); }

}  // namespace tavik::commands::metal_preview::compare
