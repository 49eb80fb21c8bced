#include "preview/descriptor/opacity.hpp"

#include <algorithm>
#include <cmath>

#include "effects/animation_resolve.hpp"

namespace tavik::preview::descriptor {

float normalized_opacity(double value) {
    if (std::isnan(value)) return 0;
    if (value > 1) value /= 100;
    return float(std::clamp(value, 0.0, 1.0));
}

float normalized_opacity_at(const types::AnimatableValue<double>& opacity, double clip_time) {
    return normalized_opacity(effects::sample_animatable_f64(opacity, clip_time));
}

}  // namespace tavik::preview::descriptor
