// The hashing form of a float keyframe list (its compact text streamed into
// BLAKE3) against writing the compact text to a buffer and hashing that.
// Also counts the heap allocations of one call of each.

#include <vector>

#include "hash_form_bench.hpp"
#include "types/animation.hpp"

namespace {

using tavik::types::Keyframe;

const std::vector<Keyframe<double>>& keyframes() {
    static const std::vector<Keyframe<double>> list = [] {
        std::vector<Keyframe<double>> out;
        out.reserve(10'000);
        for (int i = 0; i < 10'000; ++i) {
            tavik::types::EasingType easing = tavik::types::easing::Linear{};
            if (i % 3 == 1) easing = tavik::types::easing::BezierCurve{0.42, 0.0, 0.58, 1.0};
            if (i % 3 == 2) easing = tavik::types::easing::Hold{};
            out.push_back({tavik::types::Time{i, 30}, 0.5 + i * 0.001, easing});
        }
        return out;
    }();
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_hash_form_bench<keyframes>(
        argc, argv, "hashing form / compact text then BLAKE3 (10,000 float keyframes)");
}
