#pragma once
// The check of one video filter against the rules of its kind, so that no
// value outside what the module's services accept ever reaches MLT. Pure:
// the first failure is returned as InvalidTimeline, its text starting with
// the context that names the filter.

#include <cstdint>
#include <expected>
#include <string_view>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/video_filter.hpp"

namespace tavik::mlt::timeline {

// `length` is the number of frames of the range the filter covers (a clip's
// duration, or the range of an enclosing Ranged).
std::expected<void, MltError> validate_video_filter(const VideoFilterSpec& filter,
                                                    std::uint32_t length,
                                                    std::string_view context);

// The Ultra Key part of the check. Calling it for another kind is a
// programming error that stops the process.
std::expected<void, MltError> validate_ultra_key_filter(const VideoFilterSpec& filter,
                                                        std::uint32_t length,
                                                        std::string_view context);

}  // namespace tavik::mlt::timeline
