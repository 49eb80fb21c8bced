// The quantised clip transform of a descriptor layer at a time, every part
// keyframed, against sampling its rotation keys alone; and the check that
// the reduction allocates nothing, which it must not since it runs for every
// layer of every frame the preview describes.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_count.hpp"
#include "effects/animation_resolve.hpp"
#include "preview/descriptor/spatial_transform_wire.hpp"
#include "ratio_report.hpp"
#include "types/spatial/transform.hpp"

namespace {

using namespace tavik;
using types::DimensionValue;

template <class T>
types::Animated<T> two_keys(T a, T b) {
    return types::Animated<T>{{{types::Time{0, 1}, a, {}}, {types::Time{4, 1}, b, types::easing::EaseInOut{}}}};
}

const types::SpatialOps& moving_ops() {
    static const types::SpatialOps ops = [] {
        types::SpatialOps o;
        o.position = two_keys<types::Position>({DimensionValue::px(0), DimensionValue::percent(20)},
                                               {DimensionValue::percent(80), DimensionValue::px(900)});
        o.scale = two_keys<types::Scale>({DimensionValue::percent(100), DimensionValue::percent(100)},
                                         {DimensionValue::percent(150), DimensionValue::px(540)});
        o.rotation = two_keys<double>(0.0, 90.0);
        o.anchor = two_keys<types::Position>({DimensionValue::percent(50), DimensionValue::percent(50)},
                                             {DimensionValue::px(10), DimensionValue::px(20)});
        o.crop = two_keys<types::CropRect>(
            {DimensionValue::percent(0), DimensionValue::percent(0), DimensionValue::percent(100), DimensionValue::percent(100)},
            {DimensionValue::px(40), DimensionValue::px(20), DimensionValue::percent(90), DimensionValue::percent(80)});
        return o;
    }();
    return ops;
}

void extract_wire(benchmark::State& state) {
    const auto& ops = moving_ops();
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(preview::descriptor::extract_spatial_wire_at(ops, 1920, 1080, t));
        t = t > 4 ? 0 : t + 0.01;
    }
}

void sample_rotation(benchmark::State& state) {
    const auto& ops = moving_ops();
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(effects::sample_animatable_f64(*ops.rotation, t));
        t = t > 4 ? 0 : t + 0.01;
    }
}

BENCHMARK(extract_wire);
BENCHMARK(sample_rotation);

}  // namespace

int main(int argc, char** argv) {
    moving_ops();
    int status = tavik::bench::run_with_ratios(
        argc, argv,
        {{"extract_wire", "sample_rotation",
          "the eleven-field wire with every part keyed / sampling the rotation keys alone", 0}});
    const std::size_t allocations = tavik::bench::allocations_of(
        [] { return preview::descriptor::extract_spatial_wire_at(moving_ops(), 1920, 1080, 1.7); });
    std::printf("allocations per call: extract_spatial_wire_at %zu\n", allocations);
    if (allocations != 0) {
        std::fprintf(stderr, "extract_spatial_wire_at allocated %zu times; it must allocate nothing\n", allocations);
        status = EXIT_FAILURE;
    }
    return status;
}
