#pragma once
// Reusable checks of the render contract. Each puts the caller's label in
// front of its own words and reports only the first failure, as an
// InvalidTimeline error; none changes anything.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/animated.hpp"
#include "tavik-mlt/timeline/automation.hpp"
#include "tavik-mlt/timeline/transform.hpp"

namespace tavik::mlt::timeline {

using Check = std::expected<void, MltError>;

// At least one point, frames strictly increasing and at most `length` (a
// point may sit on `length` itself), values finite within low..=high. An
// absent curve passes.
Check validate_automation_curve(const std::optional<AutomationCurve>& curve, std::uint32_t length,
                                std::string_view label, double low, double high);

// A speed curve: values within -20..=20 and one direction throughout (the
// constant rate's sign, else the first point's sign bit; zeros pass).
Check validate_playback_curve(const std::optional<AutomationCurve>& curve, std::uint32_t length,
                              std::string_view label, double rate);

// The lower parameter stays strictly below the upper one at frames 0 and
// `length` and at each point's frame and the frame before it.
Check validate_strictly_ordered_automation(const Animated<double>& lower,
                                           const Animated<double>& upper, std::uint32_t length,
                                           std::string_view label);

Check validate_video_transform(const VideoTransformSpec& transform, std::uint32_t clip_length,
                               std::string_view label);
Check validate_video_transform_values(const VideoTransformValues& values, std::string_view label);
Check validate_transform_crop(double crop_x, double crop_y, double crop_width, double crop_height,
                              std::string_view label);

Check validate_crop(const CropSpec& crop, std::string_view label);

}  // namespace tavik::mlt::timeline
