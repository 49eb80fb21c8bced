// Ultra key: the matte and the chroma distance as R32UI planes (16-bit
// codes), the choke and soften passes between them, then the final
// composite; in integer doubles on normalised values, as the CPU computes.

#if defined(TAVIK_KERNEL_ultra_key_matte) || defined(TAVIK_KERNEL_ultra_key_neighbourhood) || \
    defined(TAVIK_KERNEL_ultra_key_final)
layout(std430, binding = 0) readonly buffer UltraKeyParams {
    // 0 choke radius, 1 soften radius, 2 key luma, 3 key Cb, 4 key Cr, 5 match
    // inner, 6 match outer, 7 transparency, 8 highlight, 9 shadow, 10 pedestal,
    // 11 contrast gain, 12 midpoint, 13..15 spill axis, 16 spill radius,
    // 17 spill amount, 18 desaturate, 19 luma restore, 20 saturation scale,
    // 21 hue offset, 22 luminance scale; constants 23..25 luma weights of r,
    // g, b, 26 1/6, 27 2/3, 28 1/3, 29 1.5, 30 0.25; 31 the pass's radius
    uint doubles[64];
    int taps;
    uint choke;
    uint vertical;
    uint output_mode;
    int hsl_identity;
    int matte_cleanup;
    uint width;
    uint height;
} uk;
SoftDouble uk_value(int index) { return sd_word_pair(uk.doubles[2 * index], uk.doubles[2 * index + 1]); }
SoftDouble uk_one() { return sd_from_uint(1u); }
SoftDouble uk_clamp01(SoftDouble v) {
    if (sd_less(v, kSdZero)) return kSdZero;
    return sd_less(uk_one(), v) ? uk_one() : v;
}
// b * 0.0722 + (g * 0.7152 + r * 0.2126)
SoftDouble uk_luma(SoftDouble c[3]) {
    return sd_add(sd_mul(c[2], uk_value(25)), sd_add(sd_mul(c[1], uk_value(24)), sd_mul(c[0], uk_value(23))));
}
SoftDouble uk_distance(SoftDouble c[3]) {
    SoftDouble y = uk_luma(c);
    SoftDouble cb = sd_sub(sd_sub(c[2], y), uk_value(3));
    SoftDouble cr = sd_sub(sd_sub(c[0], y), uk_value(4));
    return sd_sqrt(sd_add(sd_mul(cb, cb), sd_mul(cr, cr)));
}
SoftDouble uk_smooth(SoftDouble e0, SoftDouble e1, SoftDouble v) {
    SoftDouble s = uk_clamp01(sd_div(sd_sub(v, e0), sd_sub(e1, e0)));
    return sd_mul(sd_mul(s, s), sd_sub(sd_from_uint(3u), sd_mul(sd_from_uint(2u), s)));
}
// A unit value as a 16-bit code: 0 at or below 0, else min(v, 1) scaled and rounded.
uint uk_store(SoftDouble v) {
    if (sd_zero(v) || v.neg) return 0u;
    if (sd_less(uk_one(), v)) v = uk_one();
    return uint(sd_floor(sd_add(sd_mul(v, sd_from_uint(65535u)), sd_power_of_two(-1))));
}
void uk_unit_pixel(uvec4 p, out SoftDouble c[4]) {
    for (int k = 0; k < 4; ++k) c[k] = sd_div(sd_from_uint(p[k]), sd_from_uint(65535u));
}
#endif

#ifdef TAVIK_KERNEL_ultra_key_matte
layout(binding = 0) uniform usampler2D uk_input;
layout(binding = 1, r32ui) writeonly uniform uimage2D uk_matte;
layout(binding = 2, r32ui) writeonly uniform uimage2D uk_distance_plane;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= uk.width || uint(g.y) >= uk.height) return;
    SoftDouble px[4];
    uk_unit_pixel(texelFetch(uk_input, g, 0), px);
    SoftDouble rgb[3] = SoftDouble[3](px[0], px[1], px[2]);
    SoftDouble lum = uk_luma(rgb);
    SoftDouble d = uk_distance(rgb);
    SoftDouble match = sd_sub(uk_one(), uk_smooth(uk_value(5), uk_value(6), d));
    SoftDouble scaled = sd_mul(match, uk_value(7));
    SoftDouble a = (sd_zero(scaled) || scaled.neg) ? uk_one() : sd_sub(uk_one(), sd_less(uk_one(), scaled) ? uk_one() : scaled);
    SoftDouble dy = sd_sub(lum, uk_value(2));
    SoftDouble three_dy = sd_mul(sd_from_uint(3u), dy);
    SoftDouble restore = sd_mul(sd_add(sd_mul(uk_value(8), uk_clamp01(three_dy)),
                                       sd_mul(uk_value(9), uk_clamp01(sd_mul(sd_from_int(-3), dy)))),
                                sd_sub(uk_one(), match));
    a = sd_add(a, sd_mul(uk_clamp01(restore), sd_sub(uk_one(), a)));
    SoftDouble pedestal = uk_value(10);
    a = !sd_less(pedestal, a) ? kSdZero : sd_div(sd_sub(a, pedestal), sd_sub(uk_one(), pedestal));
    imageStore(uk_matte, g, uvec4(uk_store(a)));
    imageStore(uk_distance_plane, g, uvec4(uk_store(sd_div(d, sd_from_uint(3u)))));
}
#endif

#ifdef TAVIK_KERNEL_ultra_key_neighbourhood
layout(binding = 0) uniform usampler2D uk_from;
layout(binding = 1, r32ui) writeonly uniform uimage2D uk_to;
// Choke: the minimum of taps pulled toward the pixel's own value; soften: a
// box with fractional end weights; rows, or columns when vertical.
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= uk.width || uint(g.y) >= uk.height) return;
    SoftDouble r = uk_value(31);
    uint own_code = texelFetch(uk_from, g, 0).r;
    SoftDouble own = sd_from_uint(own_code);
    uint result = own_code;
    SoftDouble sum = kSdZero;
    SoftDouble weights = kSdZero;
    SoftDouble r_plus_one = sd_add(r, uk_one());
    for (int i = -uk.taps; i <= uk.taps; ++i) {
        ivec2 at = uk.vertical != 0u ? ivec2(g.x, clamp(g.y + i, 0, int(uk.height) - 1))
                                     : ivec2(clamp(g.x + i, 0, int(uk.width) - 1), g.y);
        SoftDouble tap = sd_from_uint(texelFetch(uk_from, at, 0).r);
        SoftDouble w = uk_clamp01(sd_sub(r_plus_one, sd_from_int(abs(i))));
        if (uk.choke != 0u) {
            SoftDouble pulled = sd_add(sd_mul(sd_sub(tap, own), w), own);
            result = min(result, uk_store(sd_div(pulled, sd_from_uint(65535u))));
        } else {
            sum = sd_add(sum, sd_mul(w, tap));
            weights = sd_add(weights, w);
        }
    }
    if (uk.choke == 0u) result = uint(sd_floor(sd_add(sd_div(sum, weights), sd_power_of_two(-1))));
    imageStore(uk_to, g, uvec4(result));
}
#endif

#ifdef TAVIK_KERNEL_ultra_key_final
layout(binding = 0) uniform usampler2D uk_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D uk_output;
layout(binding = 2) uniform usampler2D uk_matte;
layout(binding = 3) uniform usampler2D uk_distance_plane;
SoftDouble uk_hue_channel(SoftDouble p, SoftDouble q, SoftDouble t) {
    if (sd_less(t, kSdZero)) t = sd_add(t, uk_one());
    if (sd_less(uk_one(), t)) t = sd_sub(t, uk_one());
    if (sd_less(t, uk_value(26))) return sd_add(p, sd_mul(sd_mul(sd_sub(q, p), sd_from_uint(6u)), t));
    if (sd_less(t, sd_power_of_two(-1))) return q;
    if (sd_less(t, uk_value(27))) {
        return sd_add(p, sd_mul(sd_mul(sd_sub(q, p), sd_sub(uk_value(27), t)), sd_from_uint(6u)));
    }
    return p;
}
void uk_hsl_correct(inout SoftDouble c[4]) {
    SoftDouble high = c[0];
    SoftDouble low = c[0];
    for (int k = 1; k < 3; ++k) {
        if (sd_less(high, c[k])) high = c[k];
        if (sd_less(c[k], low)) low = c[k];
    }
    SoftDouble l = sd_div(sd_add(high, low), sd_from_uint(2u));
    SoftDouble h = kSdZero;
    SoftDouble s = kSdZero;
    SoftDouble delta = sd_sub(high, low);
    if (!sd_zero(delta) && !delta.neg) {
        s = sd_less(sd_power_of_two(-1), l) ? sd_div(delta, sd_sub(sd_sub(sd_from_uint(2u), high), low))
                                            : sd_div(delta, sd_add(high, low));
        if (sd_compare(high, c[0]) == 0) {
            h = sd_add(sd_div(sd_sub(c[1], c[2]), delta), sd_less(c[1], c[2]) ? sd_from_uint(6u) : kSdZero);
        } else if (sd_compare(high, c[1]) == 0) {
            h = sd_add(sd_div(sd_sub(c[2], c[0]), delta), sd_from_uint(2u));
        } else {
            h = sd_add(sd_div(sd_sub(c[0], c[1]), delta), sd_from_uint(4u));
        }
        h = sd_div(h, sd_from_uint(6u));
    }
    SoftDouble shifted = sd_add(sd_add(h, uk_value(21)), uk_one());
    h = sd_sub(shifted, sd_from_int(sd_floor(shifted)));
    s = uk_clamp01(sd_mul(s, uk_value(20)));
    l = uk_clamp01(sd_mul(l, uk_value(22)));
    if (sd_zero(s)) {
        c[0] = l;
        c[1] = l;
        c[2] = l;
        return;
    }
    SoftDouble q = sd_less(l, sd_power_of_two(-1)) ? sd_mul(l, sd_add(uk_one(), s))
                                                    : sd_sub(sd_add(l, s), sd_mul(l, s));
    SoftDouble p = sd_sub(sd_mul(sd_from_uint(2u), l), q);
    SoftDouble third = uk_value(28);
    for (int k = 0; k < 3; ++k) {
        SoftDouble t = k == 0 ? sd_add(h, third) : (k == 1 ? h : sd_sub(h, third));
        c[k] = uk_hue_channel(p, q, t);
    }
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= uk.width || uint(g.y) >= uk.height) return;
    SoftDouble midpoint = uk_value(12);
    SoftDouble matte = sd_div(sd_from_uint(texelFetch(uk_matte, g, 0).r), sd_from_uint(65535u));
    SoftDouble m = uk_clamp01(sd_add(midpoint, sd_mul(uk_value(11), sd_sub(matte, midpoint))));
    SoftDouble px[4];
    if (uk.output_mode == 1u) {
        px = SoftDouble[4](m, m, m, uk_one());
    } else {
        uk_unit_pixel(texelFetch(uk_input, g, 0), px);
        SoftDouble rgb[3] = SoftDouble[3](px[0], px[1], px[2]);
        SoftDouble lum = uk_luma(rgb);
        SoftDouble d = uk_distance(rgb);
        if (uk.matte_cleanup == 0) {
            d = sd_mul(sd_div(sd_from_uint(texelFetch(uk_distance_plane, g, 0).r), sd_from_uint(65535u)),
                       sd_from_uint(3u));
        }
        SoftDouble lum2 = lum;
        SoftDouble spill_amount = uk_value(17);
        if (!sd_zero(spill_amount) && !spill_amount.neg) {
            SoftDouble p = kSdZero;
            for (int k = 0; k < 3; ++k) p = sd_add(p, sd_mul(sd_sub(px[k], lum), uk_value(13 + k)));
            if (p.neg) p = kSdZero;
            SoftDouble radius = uk_value(16);
            SoftDouble amount =
                sd_mul(spill_amount, sd_sub(uk_one(), uk_smooth(sd_mul(uk_value(30), radius), radius, d)));
            for (int k = 0; k < 3; ++k) px[k] = sd_sub(px[k], sd_mul(sd_mul(uk_value(13 + k), p), amount));
            rgb = SoftDouble[3](px[0], px[1], px[2]);
            lum2 = uk_luma(rgb);
        }
        SoftDouble t = sd_mul(uk_clamp01(sd_mul(sd_sub(uk_one(), m), uk_value(29))), uk_value(18));
        for (int k = 0; k < 3; ++k) px[k] = sd_add(px[k], sd_mul(sd_sub(lum2, px[k]), t));
        rgb = SoftDouble[3](px[0], px[1], px[2]);
        SoftDouble restore = sd_mul(sd_sub(lum, uk_luma(rgb)), uk_value(19));
        for (int k = 0; k < 3; ++k) px[k] = uk_clamp01(sd_add(px[k], restore));
        if (uk.hsl_identity == 0) uk_hsl_correct(px);
        px[3] = uk.output_mode == 2u ? uk_one() : sd_mul(px[3], m);
    }
    uvec4 codes;
    for (int k = 0; k < 4; ++k) codes[k] = uk_store(px[k]);
    imageStore(uk_output, g, codes);
}
#endif
