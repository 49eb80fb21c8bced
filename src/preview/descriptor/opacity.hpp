#pragma once
// A clip's opacity as every layer kind reads it: a value above 1 is a
// percentage, the result is kept within 0..1, and a value that is not a
// number counts as 0.
//
//   normalized_opacity(0.5);   // 0.5
//   normalized_opacity(50.0);  // 0.5

#include "types/animation.hpp"

namespace tavik::preview::descriptor {

float normalized_opacity(double value);

// The opacity sampled at `clip_time` seconds into the clip, normalised.
float normalized_opacity_at(const types::AnimatableValue<double>& opacity, double clip_time);

}  // namespace tavik::preview::descriptor
