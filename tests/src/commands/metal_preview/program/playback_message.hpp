#pragma once
// What a failed playback step says: a playback error's own message, any
// other error's text.

#include <string>

#include "base/error.hpp"

namespace tavik::commands::metal_preview::program::testing {

inline std::string message(const TavikError& error) {
    const auto* playback = error.as<error_kind::PlaybackError>();
    return playback ? playback->message : error.to_string();
}

}  // namespace tavik::commands::metal_preview::program::testing
