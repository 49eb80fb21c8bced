// The value operations of VideoEffectParams, each visiting all 36 kinds,
// compiled once for the whole program (see its header).
#include "types/video_effect_kinds.hpp"

namespace tavik::types {

VideoEffectParams::VideoEffectParams() = default;
VideoEffectParams::VideoEffectParams(const VideoEffectParams& other) = default;
VideoEffectParams::VideoEffectParams(VideoEffectParams&& other) noexcept = default;
VideoEffectParams& VideoEffectParams::operator=(const VideoEffectParams& other) = default;
VideoEffectParams& VideoEffectParams::operator=(VideoEffectParams&& other) noexcept = default;
VideoEffectParams::~VideoEffectParams() = default;

bool operator==(const VideoEffectParams& a, const VideoEffectParams& b) {
    return static_cast<const VideoEffectParamsVariant&>(a) ==
           static_cast<const VideoEffectParamsVariant&>(b);
}

}  // namespace tavik::types
