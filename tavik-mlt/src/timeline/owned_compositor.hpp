#pragma once
// The module's compositor (`tavik.transition` kind 100): when a clip needs
// it and the values it is driven by.

#include <optional>
#include <string>
#include <vector>

#include "tavik-mlt/timeline/automation.hpp"
#include "tavik-mlt/timeline/transform.hpp"

namespace tavik::mlt::timeline {

// |value − target| ≤ max(|value|, 1) × 2^−49; a NaN is never near anything.
bool near_value(double value, double target);

// Every one of the eleven values near its identity value.
bool transform_values_are_identity(const VideoTransformValues& values);

// No mask frames and identity values, static and at every point; the blend
// mode is not looked at. An adjustment layer with such a transform only
// blends.
bool adjustment_transform_is_blend_only(const VideoTransformSpec& transform);

// One animated property of the compositor and its keyframes.
struct MotionChannel {
    const char* name;
    AutomationCurve curve;
};

namespace owned_compositor {

// Blend mode, masks, rotation or a crop window (static or at any point)
// need the module's compositor; translation, scale and anchor alone do not.
bool video_transform_requires_owned_compositor(const VideoTransformSpec& transform);

// The eleven channels "translate_x" … "crop_height": one linear keyframe
// per transform point, or one at frame 0 with the static value. A pixel
// crop replaces the four crop channels with its constant window.
std::vector<MotionChannel> motion_channels(const VideoTransformSpec& transform,
                                           const std::optional<CropSpec>& crop);

// The mask-frame text the module reads: the frame number, then per mask
// "|" and eleven comma-separated fields (floats with 17 decimals) and the
// polygon's ",x,y" pairs.
std::string encode_video_mask_frame(const VideoMaskFrameSpec& frame);

}  // namespace owned_compositor

}  // namespace tavik::mlt::timeline
