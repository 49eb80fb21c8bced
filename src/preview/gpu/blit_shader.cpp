#include "preview/gpu/blit_shader.hpp"

#include <algorithm>
#include <cmath>

#include "mlt-module/code_formulas.hpp"
#include "preview/gpu/band_pool.hpp"

namespace tavik::preview::gpu {

namespace {

constexpr float kGamma = 2.4f;
constexpr float kTemperatureRatio = 2.30f;
constexpr float kTintRatio = 1.50f;
constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;
constexpr int kBlurTaps = 24;
constexpr float kGoldenAngle = 2.399963229728653f;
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

std::uint32_t code_of(float c) { return static_cast<std::uint32_t>(std::floor(clamp01(c) * 255.0f + 0.5f)); }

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
    const float lifted = value + shadow * w[0];
    const float denominator = std::max(1 + midtone * w[1], 0.01f);
    const float corrected = std::pow(std::max(lifted, 0.0f), 1 / denominator);
    return corrected * (1 + highlight * w[2]);
}

float hsl_weight(float distance, float range, float feather) {
    const float half_range = range / 2;
    const float half_feather = feather / 2;
    if (distance <= half_range) return 1;
    if (half_feather <= 0 || distance > half_range + half_feather) return 0;
    const float t = (distance - half_range) / half_feather;
    return 1 - t * t * (3 - 2 * t);
}

Rgba sample_texel(const BgraView& s, std::int64_t x, std::int64_t y) {
    x = std::clamp<std::int64_t>(x, 0, s.width - 1);
    y = std::clamp<std::int64_t>(y, 0, s.height - 1);
    const std::uint8_t* p = s.pixels + (static_cast<std::size_t>(y) * s.width + static_cast<std::size_t>(x)) * 4;
    return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
}

float mask_coverage(const BlitBindings& b, float su, float sv) {
    if (b.mask.empty()) return 1;
    if (b.mask_width <= 1 && b.mask_height <= 1) return b.mask[0];
    const auto at = [](float uv, std::uint32_t size) {
        const float scaled = clamp01(uv) * static_cast<float>(size);
        return std::min<std::uint32_t>(static_cast<std::uint32_t>(scaled), size - 1);
    };
    const std::size_t i = static_cast<std::size_t>(at(sv, b.mask_height)) * b.mask_width + at(su, b.mask_width);
    return i < b.mask.size() ? b.mask[i] : 1.0f;
}

}  // namespace

std::uint8_t to_unorm8(float c) { return static_cast<std::uint8_t>(std::lround(clamp01(c) * 255.0f)); }

Rgba sample_source(const BgraView& s, float u, float v) {
    if (s.pixels == nullptr || s.width == 0 || s.height == 0) return {};
    const float x = u * static_cast<float>(s.width) - 0.5f;
    const float y = v * static_cast<float>(s.height) - 0.5f;
    const float x0 = std::floor(x);
    const float y0 = std::floor(y);
    const float fx = x - x0;
    const float fy = y - y0;
    const auto ix = static_cast<std::int64_t>(x0);
    const auto iy = static_cast<std::int64_t>(y0);
    const Rgba a = sample_texel(s, ix, iy), b = sample_texel(s, ix + 1, iy);
    const Rgba c = sample_texel(s, ix, iy + 1), d = sample_texel(s, ix + 1, iy + 1);
    const auto lerp2 = [&](float pa, float pb, float pc, float pd) { return mix(mix(pa, pb, fx), mix(pc, pd, fx), fy); };
    return {lerp2(a.r, b.r, c.r, d.r), lerp2(a.g, b.g, c.g, d.g), lerp2(a.b, b.b, c.b, d.b), lerp2(a.a, b.a, c.a, d.a)};
}

Rgba apply_color_effects(const BlitUniforms& u, const BgraView& source, float su, float sv, Rgba c) {
    const int count = std::clamp(static_cast<int>(u.fx_header.x), 0, static_cast<int>(kMaxBlitEffects));
    for (int i = 0; i < count; ++i) {
        const Vec4& first = u.fx[static_cast<std::size_t>(2 * i)];
        const Vec4& second = u.fx[static_cast<std::size_t>(2 * i + 1)];
        if (first.x == kEffectPosterize) {
            const int levels = static_cast<int>(std::clamp(first.y, 2.0f, 256.0f));
            c = each(c, [&](float x) { return module::codes::posterize(code_of(x), levels) / 255.0f; });
        } else if (first.x == kEffectTint) {
            const double black[3] = {first.y, first.z, first.w};
            const double white[3] = {second.x, second.y, second.z};
            const double amount = std::clamp(second.w, 0.0f, 1.0f);
            const std::uint32_t codes[3] = {code_of(c.r), code_of(c.g), code_of(c.b)};
            const double l = module::codes::luma8(codes[0], codes[1], codes[2]);
            float out[3];
            for (int k = 0; k < 3; ++k) {
                const double slope = module::codes::tint_slope(black[k], white[k]);
                out[k] = module::codes::tint(codes[k], l, slope, black[k], amount) / 255.0f;
            }
            c = {out[0], out[1], out[2], c.a};
        } else if (first.x == kEffectGaussianBlur) {
            const float radius = std::max(first.y, 0.0f);
            if (radius <= 0.5f) {
                c = sample_source(source, su, sv);
                continue;
            }
            const float tx = 1 / std::max(u.fx_header.y, 1.0f);
            const float ty = 1 / std::max(u.fx_header.z, 1.0f);
            Rgba sum = sample_source(source, su, sv);
            float weight = 1;
            for (int k = 0; k < kBlurTaps; ++k) {
                const float r = std::sqrt((static_cast<float>(k) + 0.5f) / kBlurTaps);
                const float a = static_cast<float>(k) * kGoldenAngle;
                const float w = std::exp(-4.5f * r * r);
                const Rgba t = sample_source(source, su + std::cos(a) * r * radius * tx, sv + std::sin(a) * r * radius * ty);
                sum = {sum.r + t.r * w, sum.g + t.g * w, sum.b + t.b * w, sum.a + t.a * w};
                weight += w;
            }
            c = {sum.r / weight, sum.g / weight, sum.b / weight, sum.a / weight};
        }
    }
    return c;
}

Rgba delta_lane(const BlitUniforms& u, Rgba c) {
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

Rgba absolute_grade(const BlitUniforms& u, std::span<const float> lut, Rgba c) {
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
        c = each(c, decode);
        const float l = luma(c);
        const float w[3] = {1 - smoothstep(0, 0.45f, l), 1 - smoothstep(0, 0.35f, std::abs(l - 0.5f)),
                            smoothstep(0.55f, 1, l)};
        c = {wheel_channel(c.r, u.wheel_shadows.x, u.wheel_midtones.x, u.wheel_highlights.x, w),
             wheel_channel(c.g, u.wheel_shadows.y, u.wheel_midtones.y, u.wheel_highlights.y, w),
             wheel_channel(c.b, u.wheel_shadows.z, u.wheel_midtones.z, u.wheel_highlights.z, w), c.a};
        c = each(c, encode);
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

namespace {

// Per-blit values every fragment would otherwise compute again.
struct Constants {
    float cos_angle, sin_angle;
    float inner_x, inner_y, inner_sx, inner_sy;
};

Constants constants_of(const BlitUniforms& u) {
    const float angle = -u.transform0.x;
    return {std::cos(angle),
            std::sin(angle),
            (u.fit.x - u.basis.x) / u.basis.z,
            (u.fit.y - u.basis.y) / u.basis.w,
            u.fit.z / u.basis.z,
            u.fit.w / u.basis.w};
}

Rgba fragment(const BlitUniforms& u, const BlitBindings& b, const Constants& k, float tu, float tv);

}  // namespace

Rgba blit_fragment(const BlitUniforms& u, const BlitBindings& b, float tu, float tv) {
    return fragment(u, b, constants_of(u), tu, tv);
}

namespace {

Rgba fragment(const BlitUniforms& u, const BlitBindings& b, const Constants& k, float tu, float tv) {
    // Sequence UV through the letterbox, then the viewer's zoom and pan.
    const float bu = (tu - u.basis.x) / u.basis.z;
    const float bv = (tv - u.basis.y) / u.basis.w;
    const float zoom = u.viewer.x;
    const float qu = (bu - 0.5f - u.viewer.y) / zoom + 0.5f;
    const float qv = (bv - 0.5f - u.viewer.z) / zoom + 0.5f;
    const Vec4& outside_basis = u.basis_outside_color;
    if (qu < 0 || qu > 1 || qv < 0 || qv > 1) return {outside_basis.x, outside_basis.y, outside_basis.z, outside_basis.w};

    // Into the fitted source rectangle, then the clip's inverse transform.
    float x = (qu - u.transform1.y - k.inner_x) / k.inner_sx;
    float y = (qv - u.transform1.z - k.inner_y) / k.inner_sy;
    const float anchor_x = u.transform0.w, anchor_y = u.transform1.x;
    const float source_aspect = u.transform2.w;
    x = (x - anchor_x) * source_aspect;
    y = y - anchor_y;
    const float rx = x * k.cos_angle - y * k.sin_angle;
    const float ry = x * k.sin_angle + y * k.cos_angle;
    float su = rx / source_aspect / u.transform0.y + anchor_x;
    float sv = ry / u.transform0.z + anchor_y;
    const Vec4& outside_source = u.source_outside_color;
    const Rgba outside{outside_source.x, outside_source.y, outside_source.z, outside_source.w};
    if (!(su >= 0 && su <= 1 && sv >= 0 && sv <= 1)) return outside;
    const float crop_x = u.transform1.w, crop_y = u.transform2.x;
    const float right = std::min(crop_x + std::max(u.transform2.y, 0.0f), 1.0f);
    const float bottom = std::min(crop_y + std::max(u.transform2.z, 0.0f), 1.0f);
    if (su < crop_x || su > right || sv < crop_y || sv > bottom) return outside;

    // Coordinate effects first (the packer never puts one after a colour effect).
    const int count = std::clamp(static_cast<int>(u.fx_header.x), 0, static_cast<int>(kMaxBlitEffects));
    for (int i = 0; i < count; ++i) {
        const Vec4& first = u.fx[static_cast<std::size_t>(2 * i)];
        if (first.x != kEffectMosaic) continue;
        const float blocks_x = std::max(first.y, 1.0f);
        const float blocks_y = std::max(first.z, 1.0f);
        su = (std::floor(su * blocks_x) + 0.5f) / blocks_x;
        sv = (std::floor(sv * blocks_y) + 0.5f) / blocks_y;
    }
    su = clamp01(su);
    sv = clamp01(sv);

    const Rgba sampled = sample_source(b.source, su, sv);
    const Rgba ungraded = apply_color_effects(u, b.source, su, sv, sampled);
    const float coverage = mask_coverage(b, su, sv);
    Rgba graded = ungraded;
    if (u.color0.w > 1.5f) {
        graded = absolute_grade(u, b.grade_lut, ungraded);
    } else if (u.color0.w > 0.5f) {
        graded = delta_lane(u, ungraded);
    } else {
        return ungraded;
    }
    // Coverage 0 leaves the ungraded colour bit for bit.
    return {mix(ungraded.r, graded.r, coverage), mix(ungraded.g, graded.g, coverage),
            mix(ungraded.b, graded.b, coverage), ungraded.a};
}

}  // namespace

void draw_blit_rows(const BlitUniforms& u, const BlitBindings& b, BgraTarget target, std::uint32_t first,
                    std::uint32_t last) {
    last = std::min(last, target.height);
    const Constants k = constants_of(u);
    for (std::uint32_t y = first; y < last; ++y) {
        std::uint8_t* row = target.pixels + static_cast<std::size_t>(y) * target.width * 4;
        const float tv = (static_cast<float>(y) + 0.5f) / static_cast<float>(target.height);
        for (std::uint32_t x = 0; x < target.width; ++x) {
            const float tu = (static_cast<float>(x) + 0.5f) / static_cast<float>(target.width);
            const Rgba c = fragment(u, b, k, tu, tv);
            std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
            p[0] = to_unorm8(c.b);
            p[1] = to_unorm8(c.g);
            p[2] = to_unorm8(c.r);
            p[3] = to_unorm8(c.a);
        }
    }
}

void draw_blit(const BlitUniforms& u, const BlitBindings& b, BgraTarget target) {
    const BandPool::Band band = [&](std::uint32_t first, std::uint32_t last) {
        draw_blit_rows(u, b, target, first, last);
    };
    band_pool().run(target.height, band);
}

}  // namespace tavik::preview::gpu
