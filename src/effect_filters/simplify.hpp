#pragma once
// The one thinning of per-frame samples: an interior sample is dropped when
// the straight line from the last kept sample to the next one predicts it
// within the compiler's tolerance. Kept entries keep all their fields.

#include <vector>

#include "tavik-mlt/timeline/automation.hpp"
#include "tavik-mlt/timeline/transform.hpp"

namespace tavik::mlt_engine::compiler {

std::vector<mlt::timeline::AutomationPoint> simplify_linear_samples(
    std::vector<mlt::timeline::AutomationPoint> points);

// All eleven channels are tested together.
std::vector<mlt::timeline::VideoTransformPoint> simplify_transform_points(
    std::vector<mlt::timeline::VideoTransformPoint> points);

}  // namespace tavik::mlt_engine::compiler
