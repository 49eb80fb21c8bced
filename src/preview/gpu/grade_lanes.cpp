#include "preview/gpu/grade_lanes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "preview/gpu/wide_math.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavik::preview::gpu {

namespace {

using namespace wide;

constexpr float kGamma = 2.4f;
constexpr float kTemperatureRatio = 2.30f;
constexpr float kTintRatio = 1.50f;
constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;
constexpr float kTiny = 1e-7f;

// The grade's curve rows, or a shorter table.
struct Curves {
    const float* entries;
    std::size_t size;
};

using DeltaConstants = DeltaLaneConstants;

}  // namespace

DeltaLaneConstants delta_lane_constants(const BlitUniforms& u) {
    DeltaLaneConstants k;
    k.gain = std::exp2(u.color0.x);
    k.brightness = u.color1.z / 100;
    k.contrast = 1 + u.color0.y / 100;
    k.saturation = std::exp2(u.color0.z);
    const float t = std::clamp(u.color1.x / 100, -2.0f, 2.0f);
    const float n = std::clamp(u.color1.y / 100, -2.0f, 2.0f);
    k.gains[0] = std::pow(kTemperatureRatio, t) * std::pow(kTintRatio, n);
    k.gains[1] = std::pow(kTintRatio, -n);
    k.gains[2] = std::pow(kTemperatureRatio, -t) * std::pow(kTintRatio, n);
    const float norm = k.gains[0] * kLumaR + k.gains[1] * kLumaG + k.gains[2] * kLumaB;
    for (float& g : k.gains) g /= norm;
    return k;
}

namespace {

namespace portable {

using V = V4;

TAVIK_WIDE V gather(const float* entries, IntOf<V> index) {
    V out;
    for (int k = 0; k < kLanesOf<V>; ++k) out[k] = entries[index[k]];
    return out;
}

#include "preview/gpu/grade_kernel.inc"

}  // namespace portable

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace avx2 {

using V = V8;

TAVIK_WIDE V gather(const float* entries, IntOf<V> index) {
    return reinterpret_cast<V>(_mm256_i32gather_ps(entries, reinterpret_cast<__m256i>(index), sizeof(float)));
}

// The library's max, min and clamp as single instructions: MAXPS(b, a) is
// (b > a) ? b : a, which is std::max(a, b) to the bit, NaN included; so for
// MINPS and std::min. These hide the generic selects in the kernel below.
TAVIK_WIDE V max_of(V a, V b) { return reinterpret_cast<V>(_mm256_max_ps(reinterpret_cast<__m256>(b), reinterpret_cast<__m256>(a))); }
TAVIK_WIDE V min_of(V a, V b) { return reinterpret_cast<V>(_mm256_min_ps(reinterpret_cast<__m256>(b), reinterpret_cast<__m256>(a))); }
// std::clamp(v, lo, hi) for lo ≤ hi: above hi gives hi, which is not below lo.
TAVIK_WIDE V clamp_of(V v, float lo, float hi) { return max_of(min_of(v, splat<V>(hi)), splat<V>(lo)); }
TAVIK_WIDE V clamp01(V v) { return clamp_of(v, 0.0f, 1.0f); }

#include "preview/gpu/grade_kernel.inc"

}  // namespace avx2
#pragma GCC pop_options
#endif

}  // namespace

bool grade_isa_available(GradeIsa isa) {
#if defined(__x86_64__)
    if (isa == GradeIsa::Avx2) {
        static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        return avx2;
    }
#endif
    return isa == GradeIsa::Portable;
}

GradeIsa best_grade_isa() {
    static const GradeIsa best = grade_isa_available(GradeIsa::Avx2) ? GradeIsa::Avx2 : GradeIsa::Portable;
    return best;
}

void absolute_grade_lanes(const BlitUniforms& u, std::span<const float> lut, GradePixels& pixels, GradeIsa isa) {
    const Curves curves{lut.data(), lut.size()};
#if defined(__x86_64__)
    if (isa == GradeIsa::Avx2 && grade_isa_available(isa)) {
        avx2::absolute(u, curves, pixels);
        return;
    }
#endif
    portable::absolute(u, curves, pixels);
}

void delta_lane_lanes(const BlitUniforms& u, const DeltaLaneConstants& k, GradePixels& pixels, GradeIsa isa) {
#if defined(__x86_64__)
    if (isa == GradeIsa::Avx2 && grade_isa_available(isa)) {
        avx2::delta(u, k, pixels);
        return;
    }
#endif
    portable::delta(u, k, pixels);
}

}  // namespace tavik::preview::gpu
