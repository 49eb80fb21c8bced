#include "preview/gpu/grade_lanes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "preview/gpu/blit_shader.hpp"
#include "preview/gpu/wide_math.hpp"

namespace tavik::preview::gpu {
namespace {

// The colour lanes written the plain way, one pixel at a time with the
// standard library's powers: what the vector lanes must reproduce.
namespace reference {

constexpr float kGamma = 2.4f;
constexpr float kTemperatureRatio = 2.30f;
constexpr float kTintRatio = 1.50f;
constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;
constexpr float kTiny = 1e-7f;

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
float fract(float x) { return x - std::floor(x); }
float smoothstep(float e0, float e1, float x) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
float mix(float a, float b, float t) { return a * (1 - t) + b * t; }
float luma(const Rgba& c) { return c.r * kLumaR + c.g * kLumaG + c.b * kLumaB; }

float decode(float c) { return std::pow(std::max(c, 0.0f), kGamma); }
float encode(float c) { return std::pow(clamp01(c), 1.0f / kGamma); }

template <class F>
Rgba each(Rgba c, F f) {
    return {f(c.r), f(c.g), f(c.b), c.a};
}


float lut_at(std::span<const float> lut, int row, int x) {
    const std::size_t i = static_cast<std::size_t>(row) * 256 + static_cast<std::size_t>(x);
    return i < lut.size() ? lut[i] : 0.0f;
}

float lut_sample(std::span<const float> lut, int row, float x) {
    const float position = clamp01(x) * 255.0f;
    const float lower = std::floor(position);
    const int lo = static_cast<int>(lower);
    const int hi = std::min(lo + 1, 255);
    return mix(lut_at(lut, row, lo), lut_at(lut, row, hi), position - lower);
}

float lut_code(std::span<const float> lut, int row, float x) {
    return lut_at(lut, row, static_cast<int>(std::round(clamp01(x) * 255.0f)));
}

struct Hsl {
    float h = 0, s = 0, l = 0;
};

Hsl to_hsl(const Rgba& c) {
    const float mx = std::max({c.r, c.g, c.b});
    const float mn = std::min({c.r, c.g, c.b});
    const float l = (mx + mn) / 2;
    const float chroma = mx - mn;
    if (chroma <= kTiny) return {0, 0, l};
    const float s = l > 0.5f ? chroma / (2 - mx - mn) : chroma / (mx + mn);
    float h;
    if (mx == c.r) {
        h = std::fmod((c.g - c.b) / chroma + (c.g < c.b ? 6.0f : 0.0f), 6.0f);
    } else if (mx == c.g) {
        h = (c.b - c.r) / chroma + 2;
    } else {
        h = (c.r - c.g) / chroma + 4;
    }
    return {h / 6, s, l};
}

float hue_channel(float p, float q, float t) {
    t = fract(t);
    if (t < 1.0f / 6) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
    return p;
}

Rgba from_hsl(const Hsl& x, float alpha) {
    if (x.s <= kTiny) return {x.l, x.l, x.l, alpha};
    const float q = x.l < 0.5f ? x.l * (1 + x.s) : x.l + x.s - x.l * x.s;
    const float p = 2 * x.l - q;
    return {hue_channel(p, q, x.h + 1.0f / 3), hue_channel(p, q, x.h), hue_channel(p, q, x.h - 1.0f / 3), alpha};
}

float wheel_channel(float value, float shadow, float midtone, float highlight, const float w[3]) {
    return clamp01(value + 0.7f * ((w[0] * shadow + w[1] * midtone) + w[2] * highlight));
}

float hsl_weight(float distance, float range, float feather) {
    const float half_range = range / 2;
    const float half_feather = feather / 2;
    if (distance <= half_range) return 1;
    if (half_feather <= 0 || distance > half_range + half_feather) return 0;
    const float t = (distance - half_range) / half_feather;
    return 1 - t * t * (3 - 2 * t);
}

Rgba reference_delta_lane(const BlitUniforms& u, Rgba c) {
    const float gain = std::exp2(u.color0.x);
    const float brightness = u.color1.z / 100;
    const float contrast = 1 + u.color0.y / 100;
    c = each(c, [&](float x) { return (x * gain + brightness - 0.5f) * contrast + 0.5f; });
    const float l = luma(c);
    const float saturation = std::exp2(u.color0.z);
    c = each(c, [&](float x) { return mix(l, x, saturation); });

    const float t = std::clamp(u.color1.x / 100, -2.0f, 2.0f);
    const float n = std::clamp(u.color1.y / 100, -2.0f, 2.0f);
    float gains[3] = {std::pow(kTemperatureRatio, t) * std::pow(kTintRatio, n), std::pow(kTintRatio, -n),
                      std::pow(kTemperatureRatio, -t) * std::pow(kTintRatio, n)};
    const float norm = gains[0] * kLumaR + gains[1] * kLumaG + gains[2] * kLumaB;
    for (float& g : gains) g /= norm;
    c = {encode(std::max(decode(c.r) * gains[0], 0.0f)), encode(std::max(decode(c.g) * gains[1], 0.0f)),
         encode(std::max(decode(c.b) * gains[2], 0.0f)), c.a};

    const float dark = 1 - smoothstep(0.18f, 0.62f, l);
    const float light = smoothstep(0.38f, 0.82f, l);
    const float white = smoothstep(0.72f, 1.0f, l);
    const float black = 1 - smoothstep(0.0f, 0.28f, l);
    const float tone =
        (u.color2.x * light + u.color2.y * dark + u.color2.z * white + u.color2.w * black) / 200;
    return each(c, [&](float x) { return clamp01(x + tone); });
}

Rgba reference_absolute_grade(const BlitUniforms& u, std::span<const float> lut, Rgba c) {
    if (u.grade0.x > 0.5f) {
        c = each(c, decode);
        c = each(c, [&](float x) { return (x * u.grade1.x + u.grade1.y - 0.5f) * u.grade1.z + 0.5f; });
        const float l = luma(c);
        c = each(c, [&](float x) { return mix(l, x, u.grade1.w); });
        c = {c.r * u.grade2.x, c.g * u.grade2.y, c.b * u.grade2.z, c.a};
        c = each(c, encode);
    }
    if (u.grade0.y > 0.5f) c = each(c, [&](float x) { return lut_code(lut, 0, x); });
    if (u.grade0.z > 0.5f) {
        c = {lut_sample(lut, 2, c.r), lut_sample(lut, 3, c.g), lut_sample(lut, 4, c.b), c.a};
        c = each(c, [&](float x) { return lut_sample(lut, 1, x); });
    }
    if (u.grade0.w > 0.5f) {
        const Hsl x = to_hsl(c);
        const float shift = lut_sample(lut, 5, x.h) - 0.5f;
        const float sat_change = 2 * ((lut_sample(lut, 6, x.h) - 0.5f) + (lut_sample(lut, 7, x.l) - 0.5f) +
                                      (lut_sample(lut, 8, x.s) - 0.5f));
        const float light_change = lut_sample(lut, 9, x.h) - 0.5f;
        c = from_hsl({fract(x.h + shift), clamp01(x.s * std::max(0.0f, 1 + sat_change)), clamp01(x.l + light_change)},
                     c.a);
    }
    if (u.grade2.w > 0.5f) {
        const float four_l = 2 * (std::max({c.r, c.g, c.b}) + std::min({c.r, c.g, c.b}));
        const float w[3] = {clamp01(1.832f - four_l), clamp01(3.168f - four_l) * clamp01(four_l - 0.832f),
                            clamp01(four_l - 2.168f)};
        c = {wheel_channel(c.r, u.wheel_shadows.x, u.wheel_midtones.x, u.wheel_highlights.x, w),
             wheel_channel(c.g, u.wheel_shadows.y, u.wheel_midtones.y, u.wheel_highlights.y, w),
             wheel_channel(c.b, u.wheel_shadows.z, u.wheel_midtones.z, u.wheel_highlights.z, w), c.a};
    }
    if (u.grade3.x > 0.5f) {
        const Hsl x = to_hsl(c);
        float hue_distance = std::fmod(std::abs(x.h * 360 - u.hsl0.x), 360.0f);
        if (hue_distance > 180) hue_distance = 360 - hue_distance;
        const float weight = hsl_weight(hue_distance, u.hsl0.y, u.hsl0.z) *
                             hsl_weight(std::abs(x.s * 100 - u.hsl0.w), u.hsl1.x, u.hsl1.y) *
                             hsl_weight(std::abs(x.l * 100 - u.hsl1.z), u.hsl1.w, u.hsl2.x);
        if (weight > 0) {
            const Rgba corrected = from_hsl({fract(x.h + u.hsl2.y / 360), clamp01(x.s * std::max(0.0f, 1 + u.hsl2.z / 100)),
                                             clamp01(x.l + u.hsl2.w / 100)},
                                            c.a);
            c = {mix(c.r, corrected.r, weight), mix(c.g, corrected.g, weight), mix(c.b, corrected.b, weight), c.a};
        }
    }
    return each(c, clamp01);
}


}  // namespace reference

TEST(WideMath, PowerFollowsTheLibraryWithinAFewPartsPerMillion) {
    const float xs[] = {1e-30f, 1e-7f, 0.001f, 0.0031308f, 0.04045f, 0.18f, 0.5f, 0.73f, 0.999f, 1.0f, 1.5f, 7.0f, 300.0f};
    const float ys[] = {2.4f, 1 / 2.4f, 0.01f, 0.5f, 1.0f, 3.0f, 100.0f};
    for (const float y : ys) {
        for (const float x : xs) {
            const float expected = std::pow(x, y);
            if (!(expected > 1e-37f && expected < 1e37f)) continue;  // beyond what the colour stages meet
            float lanes[4];
            wide::store(lanes, wide::pow_of(wide::splat<wide::V4>(x), y));
            EXPECT_NEAR(lanes[0], expected, 4e-6 * expected) << x << "^" << y;
        }
    }
    const float specials[4] = {0.0f, -0.5f, std::numeric_limits<float>::infinity(), std::nanf("")};
    float out[4];
    wide::store(out, wide::pow_of(wide::load<wide::V4>(specials), 2.4f));
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);  // the stages clamp at 0 before any power
    EXPECT_EQ(out[2], std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(out[3]));
}

TEST(WideMath, FloorAndFractAsTheLibraryHasThem) {
    const float xs[4][4] = {{-1.5f, -1.0f, -0.25f, 0.0f},
                            {0.4999999f, 2.5f, 254.99998f, 8388607.5f},
                            {-4194305.0f, 1e9f, -1e-30f, 3.0f},
                            {-2.75f, 0.75f, 255.0f, 1.0f - 1e-7f}};
    for (const auto& row : xs) {
        float floors[4], fracts[4];
        wide::store(floors, wide::floor_of(wide::load<wide::V4>(row)));
        wide::store(fracts, wide::fract(wide::load<wide::V4>(row)));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(floors[k], std::floor(row[k])) << row[k];
            EXPECT_EQ(fracts[k], row[k] - std::floor(row[k])) << row[k];
        }
    }
}

// A grade's curve rows that bend every way, so a lane that read the wrong
// entry or row would show.
std::vector<float> bent_curves() {
    std::vector<float> lut(16 * 256);
    for (int row = 0; row < 16; ++row) {
        for (int x = 0; x < 256; ++x) {
            const float t = static_cast<float>(x) / 255.0f;
            lut[static_cast<std::size_t>(row * 256 + x)] =
                row < 5 ? std::pow(t, 0.6f + 0.2f * static_cast<float>(row)) : 0.5f + 0.3f * std::sin(6.0f * t + row);
        }
    }
    return lut;
}

BlitUniforms stage_uniforms(int stage) {
    BlitUniforms u{};
    u.color0.w = 2;
    u.grade1 = {1.3f, 0.03f, 1.1f, 1.4f};
    u.grade2 = {1.05f, 0.95f, 1.1f, 0};
    u.wheel_shadows = {0.05f, 0, -0.04f};
    u.wheel_midtones = {0.3f, -0.2f, 0};
    u.wheel_highlights = {0, 0.1f, -0.1f};
    u.hsl0 = {200, 90, 40, 50};
    u.hsl1 = {90, 30, 50, 80};
    u.hsl2 = {30, 25, 20, -10};
    switch (stage) {
        case 0: u.grade0.x = 1; break;
        case 1: u.grade0.y = 1; break;
        case 2: u.grade0.z = 1; break;
        case 3: u.grade0.w = 1; break;
        case 4: u.grade2.w = 1; break;
        case 5: u.grade3.x = 1; break;
        default: u.grade0 = {1, 0, 1, 1}, u.grade2.w = 1, u.grade3.x = 1;
    }
    return u;
}

// Each stage alone and all but the code-rounding tone stage together, on
// pixels spread over the cube, its edges and its grey axis, in every
// build the processor runs.
TEST(GradeLanes, EveryStageIsItsScalarFormInEveryBuild) {
    const auto lut = bent_curves();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Rgba> pixels;
    for (int i = 0; i < 4000; ++i) pixels.push_back({unit(random), unit(random), unit(random), 1});
    for (int c = 0; c <= 255; c += 15) {
        const float v = static_cast<float>(c) / 255.0f;
        pixels.push_back({v, v, v, 1});
        pixels.push_back({v, 0, 1, 1});
        pixels.push_back({1, v, 0, 1});
    }
    const char* names[] = {"basic", "tone", "RGB curves", "hue/sat curves", "wheels", "HSL", "all but tone"};
    for (const GradeIsa isa : {GradeIsa::Portable, GradeIsa::Avx2}) {
        if (!grade_isa_available(isa)) continue;
        for (int stage = 0; stage <= 6; ++stage) {
            const BlitUniforms u = stage_uniforms(stage);
            double worst = 0;
            for (std::size_t first = 0; first < pixels.size(); first += kGradeLanes) {
                GradePixels lanes;
                for (int k = 0; k < kGradeLanes; ++k) {
                    const Rgba& p = pixels[std::min(first + k, pixels.size() - 1)];
                    lanes.r[k] = p.r, lanes.g[k] = p.g, lanes.b[k] = p.b;
                }
                absolute_grade_lanes(u, lut, lanes, isa);
                for (int k = 0; k < kGradeLanes && first + k < pixels.size(); ++k) {
                    const Rgba expected = reference::reference_absolute_grade(u, lut, pixels[first + k]);
                    worst = std::max({worst, std::abs(double{lanes.r[k]} - expected.r),
                                      std::abs(double{lanes.g[k]} - expected.g), std::abs(double{lanes.b[k]} - expected.b)});
                }
            }
            // Far below one 8-bit code (0.0039); a misread lane or table entry is far above.
            EXPECT_LT(worst, 2e-4) << names[stage] << (isa == GradeIsa::Avx2 ? " (AVX2)" : " (SSE2)");
        }
        // The tone stage rounds to codes: exact where the input is a code.
        const BlitUniforms tone = stage_uniforms(1);
        for (int c = 0; c < 256; c += kGradeLanes) {
            GradePixels lanes;
            for (int k = 0; k < kGradeLanes; ++k) lanes.r[k] = lanes.g[k] = lanes.b[k] = static_cast<float>(c + k) / 255.0f;
            absolute_grade_lanes(tone, lut, lanes, isa);
            for (int k = 0; k < kGradeLanes; ++k) EXPECT_EQ(lanes.g[k], lut[static_cast<std::size_t>(c + k)]) << c + k;
        }
    }
}

// The module's color_wheels filter on the same display values: each channel
// plus 0.7 times the shifts weighted by the zones of (max + min) / 2. A mid
// grey is all midtones, a dark grey all shadows, a light one all highlights.
TEST(GradeLanes, TheWheelsPushDisplayValuesAsTheRenderDoes) {
    BlitUniforms u{};
    u.color0.w = 2;
    u.grade2.w = 1;
    u.wheel_shadows = {0.2f, 0, 0};
    u.wheel_midtones = {-0.33f, -0.33f, 0.66f};
    u.wheel_highlights = {0, 0, -0.5f};
    const std::vector<float> lut(16 * 256, 0.5f);
    struct Case {
        float grey;
        Rgba expected;
    };
    const Case cases[] = {
        {0.5f, {0.5f - 0.231f, 0.5f - 0.231f, 0.962f, 1}},
        {0.1f, {0.24f, 0.1f, 0.1f, 1}},
        {0.9f, {0.9f, 0.9f, 0.55f, 1}},
        // Between the shadows and the midtones: 4l = 1.2, weights 0.632 and 0.368.
        {0.3f, {0.3f + 0.7f * (0.632f * 0.2f - 0.368f * 0.33f), 0.3f - 0.7f * 0.368f * 0.33f, 0.3f + 0.7f * 0.368f * 0.66f, 1}},
    };
    for (const GradeIsa isa : {GradeIsa::Portable, GradeIsa::Avx2}) {
        if (!grade_isa_available(isa)) continue;
        for (const Case& c : cases) {
            GradePixels lanes;
            for (int k = 0; k < kGradeLanes; ++k) lanes.r[k] = lanes.g[k] = lanes.b[k] = c.grey;
            absolute_grade_lanes(u, lut, lanes, isa);
            EXPECT_NEAR(lanes.r[0], c.expected.r, 1e-5) << c.grey;
            EXPECT_NEAR(lanes.g[0], c.expected.g, 1e-5) << c.grey;
            EXPECT_NEAR(lanes.b[0], c.expected.b, 1e-5) << c.grey;
        }
    }
}

TEST(GradeLanes, DeltaLaneIsItsScalarFormInEveryBuild) {
    BlitUniforms u{};
    u.color0 = {0.4f, 15, -0.3f, 1};
    u.color1 = {60, -25, 4, 0};
    u.color2 = {20, -15, 10, 5};
    const DeltaLaneConstants k = delta_lane_constants(u);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const GradeIsa isa : {GradeIsa::Portable, GradeIsa::Avx2}) {
        if (!grade_isa_available(isa)) continue;
        double worst = 0;
        for (int round = 0; round < 500; ++round) {
            GradePixels lanes;
            Rgba in[kGradeLanes];
            for (int j = 0; j < kGradeLanes; ++j) {
                in[j] = {unit(random), unit(random), unit(random), 1};
                lanes.r[j] = in[j].r, lanes.g[j] = in[j].g, lanes.b[j] = in[j].b;
            }
            delta_lane_lanes(u, k, lanes, isa);
            for (int j = 0; j < kGradeLanes; ++j) {
                const Rgba expected = reference::reference_delta_lane(u, in[j]);
                worst = std::max({worst, std::abs(double{lanes.r[j]} - expected.r),
                                  std::abs(double{lanes.g[j]} - expected.g), std::abs(double{lanes.b[j]} - expected.b)});
            }
        }
        EXPECT_LT(worst, 2e-4) << (isa == GradeIsa::Avx2 ? "AVX2" : "SSE2");
    }
}

}  // namespace
}  // namespace tavik::preview::gpu
