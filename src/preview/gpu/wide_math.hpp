#pragma once
// Several floats at once, for the per-pixel colour stages: `V` is a GCC
// vector of floats, four lanes where only SSE2 is known, eight where the
// caller is built for AVX2. Every lane is computed on its own, so a pixel
// gives the same bits among any neighbours. Where the caller is built for
// FMA the compiler fuses products and sums, so the two widths may differ
// in the last bits.
//
// The helpers are always inlined, so they take the instruction set of the
// function that uses them. They keep the standard library's semantics where
// the colour code relies on them (`max_of` is `std::max`, `clamp_of` is
// `std::clamp`, NaN included); `pow_of` is a polynomial power accurate to a
// few parts in a million, far below one 8-bit code.

#include <cstdint>
#include <cstring>

// The vectors never cross a call between separately built files, so the
// note that their passing convention differs with AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tavik::preview::gpu::wide {

using V4 = float __attribute__((vector_size(16)));
using V8 = float __attribute__((vector_size(32)));

// The mask and integer vector of the same width.
template <class V>
using IntOf = decltype(V{} < V{});

template <class V>
inline constexpr int kLanesOf = sizeof(V) / sizeof(float);

#define TAVIK_WIDE [[gnu::always_inline]] inline

template <class V>
TAVIK_WIDE V splat(float x) {
    return V{} + x;
}

template <class V>
TAVIK_WIDE V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
TAVIK_WIDE void store(float* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

template <class V>
TAVIK_WIDE V bits_to_float(IntOf<V> v) {
    return reinterpret_cast<V>(v);
}

template <class V>
TAVIK_WIDE IntOf<V> float_to_bits(V v) {
    return reinterpret_cast<IntOf<V>>(v);
}

// std::max(a, b) and std::min(a, b): (a < b) ? b : a and (b < a) ? b : a.
template <class V>
TAVIK_WIDE V max_of(V a, V b) {
    return a < b ? b : a;
}
template <class V>
TAVIK_WIDE V min_of(V a, V b) {
    return b < a ? b : a;
}
// std::clamp(v, lo, hi).
template <class V>
TAVIK_WIDE V clamp_of(V v, float lo, float hi) {
    return v < lo ? splat<V>(lo) : (hi < v ? splat<V>(hi) : v);
}
template <class V>
TAVIK_WIDE V clamp01(V v) {
    return clamp_of(v, 0.0f, 1.0f);
}
template <class V>
TAVIK_WIDE V abs_of(V v) {
    return bits_to_float<V>(float_to_bits(v) & 0x7fffffff);
}

// Adding and taking away 1.5 × 2^23 rounds a float of magnitude below
// 2^22 to a whole number, to nearest even.
inline constexpr float kRoundingBias = 12582912.0f;

// std::floor. A float of magnitude 2^23 or more (or NaN) is already whole;
// below, adding and taking away 2^23 rounds the magnitude to a whole
// number, and the sign goes back on (so -0.25 → -0 → -1).
template <class V>
TAVIK_WIDE V floor_of(V x) {
    const V magnitude = abs_of(x);
    V r = (magnitude + 8388608.0f) - 8388608.0f;
    r = bits_to_float<V>(float_to_bits(r) | (float_to_bits(x) & static_cast<std::int32_t>(0x80000000u)));
    r = r > x ? r - 1.0f : r;
    return magnitude < 8388608.0f ? r : x;
}

template <class V>
TAVIK_WIDE V fract(V x) {
    return x - floor_of(x);
}
template <class V>
TAVIK_WIDE V mix(V a, V b, V t) {
    return a * (1.0f - t) + b * t;
}
template <class V>
TAVIK_WIDE V smoothstep(float e0, float e1, V x) {
    const V t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

// log2 of a positive normal float: the exponent, and the mantissa in
// [√½, √2) through the odd series of atanh, whose next term is below 1e-9.
template <class V>
TAVIK_WIDE V log2_of_normal(V x) {
    using I = IntOf<V>;
    const I bits = float_to_bits(x);
    I exponent = ((bits >> 23) & 0xff) - 127;
    V m = bits_to_float<V>((bits & 0x7fffff) | 0x3f800000);
    const I high = m > 1.41421356f;
    m = high ? m * 0.5f : m;
    exponent -= high;  // the mask is -1 where true
    const V t = (m - 1.0f) / (m + 1.0f);
    const V t2 = t * t;
    constexpr float c1 = 2.88539008f;  // 2 / ln 2
    V p = splat<V>(c1 / 9);
    p = p * t2 + splat<V>(c1 / 7);
    p = p * t2 + splat<V>(c1 / 5);
    p = p * t2 + splat<V>(c1 / 3);
    p = p * t2 + splat<V>(c1);
    return t * p + __builtin_convertvector(exponent, V);
}

// 2^z for z in [-125, 127], beyond which the colour stages need nothing
// (the result stays a normal float): the nearest whole power times a
// degree-6 fit of 2^f on [-½, ½], good to 2e-7.
template <class V>
TAVIK_WIDE V exp2_of(V z) {
    using I = IntOf<V>;
    z = clamp_of(z, -125.0f, 127.0f);
    const V biased = z + kRoundingBias;
    const V n = biased - kRoundingBias;
    const I whole = float_to_bits(biased) - float_to_bits(splat<V>(kRoundingBias));
    const V f = z - n;
    V p = splat<V>(1.535336188319500e-4f);
    p = p * f + splat<V>(1.339887440266574e-3f);
    p = p * f + splat<V>(9.618437357674640e-3f);
    p = p * f + splat<V>(5.550332471162809e-2f);
    p = p * f + splat<V>(2.402264791363012e-1f);
    p = p * f + splat<V>(6.931472028550421e-1f);
    p = p * f + splat<V>(1.0f);
    return p * bits_to_float<V>((whole + 127) << 23);
}

// x^y for y > 0, the only powers the colour stages take: below the
// smallest normal float (0 and negatives included) the power is 0,
// infinity stays infinity, NaN stays NaN.
template <class V>
TAVIK_WIDE V pow_of(V x, V y) {
    V r = exp2_of(y * log2_of_normal(x));
    r = x < 1.17549435e-38f ? V{} : r;
    return x < __builtin_inff() ? r : x;
}

template <class V>
TAVIK_WIDE V pow_of(V x, float y) {
    return pow_of(x, splat<V>(y));
}

}  // namespace tavik::preview::gpu::wide
