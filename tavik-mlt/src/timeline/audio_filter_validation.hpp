#pragma once
// The parameter check of a clip's audio effects: the option ranges that the
// FFmpeg filters and the module's services accept, so that a checked effect
// is never refused when its filter is created.

#include <cstdint>
#include <expected>
#include <string_view>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline {

// Fails with "{label} has parameters outside the pinned MLT ABI".
std::expected<void, MltError> validate_audio_filter(const AudioFilterSpec& filter,
                                                    std::uint32_t sample_rate,
                                                    std::string_view label);

}  // namespace tavik::mlt::timeline
