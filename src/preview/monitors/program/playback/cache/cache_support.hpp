#pragma once
// What the Program playback cache's sources share: the error their
// failures are reported as.

#include <string>
#include <utility>

#include "base/error.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

inline TavikError playback_error(std::string message) {
    return TavikError{error_kind::PlaybackError{std::move(message)}};
}

}  // namespace tavik::commands::metal_preview::program::playback::cache
