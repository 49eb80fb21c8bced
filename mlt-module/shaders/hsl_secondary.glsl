// HSL secondary: a soft selection by hue, saturation and lightness (the mask,
// 16-bit values in R32UI planes when refined by a median and a blur), then
// the correction of the selected pixels, in the CPU's single-precision steps.

#if defined(TAVIK_KERNEL_hsl_secondary) || defined(TAVIK_KERNEL_hsl_secondary_mask) || \
    defined(TAVIK_KERNEL_hsl_secondary_denoise) || defined(TAVIK_KERNEL_hsl_secondary_blur) || \
    defined(TAVIK_KERNEL_hsl_secondary_apply)
layout(std430, binding = 0) readonly buffer HslSecondaryParams {
    float hue_center;
    float hue_range;
    float hue_feather;
    float saturation_center;
    float saturation_range;
    float saturation_feather;
    float lightness_center;
    float lightness_range;
    float lightness_feather;
    float denoise;
    float hue_shift;
    float saturation_adjustment;
    float lightness_adjustment;
    int radius;
    uint vertical;
    uint width;
    uint height;
    float weights[31];
} hs2;
layout(binding = 0) uniform usampler2D hsl_input;
const float kHslNorm = 0.000015259022;
uint hsl_round_mask(float v) { return rounded(clamp(v, 0.0, 65535.0)); }
#endif
#if defined(TAVIK_KERNEL_hsl_secondary) || defined(TAVIK_KERNEL_hsl_secondary_mask) || \
    defined(TAVIK_KERNEL_hsl_secondary_apply)
// 1/3, 1/6 and 2/3 as the nearest floats.
const float kHslThird = uintBitsToFloat(0x3EAAAAABu);
const float kHslSixth = uintBitsToFloat(0x3E2AAAABu);
const float kHslTwoThirds = uintBitsToFloat(0x3F2AAAABu);
vec3 hsl_of(vec3 c) {
    float high = max(max(c.r, c.g), c.b);
    float low = min(min(c.r, c.g), c.b);
    precise float delta = high - low;
    precise float l = (high + low) / 2.0;
    if (delta <= 1e-7) return vec3(0.0, 0.0, l);
    precise float s = l > 0.5 ? rounded_quotient(delta, (2.0 - high) - low) : rounded_quotient(delta, high + low);
    precise float h;
    if (high == c.r) {
        // In 0 ... 6: the CPU's fmod by 6 only folds 6 itself to 0.
        precise float v = signed_rounded_quotient(c.g - c.b, delta) + (c.g < c.b ? 6.0 : 0.0);
        if (v >= 6.0) v = v - 6.0;
        h = rounded_quotient(v, 6.0);
    } else if (high == c.g) {
        h = signed_rounded_quotient(c.b - c.r, 6.0 * delta) + kHslThird;
    } else {
        h = signed_rounded_quotient(c.r - c.g, 6.0 * delta) + kHslTwoThirds;
    }
    return vec3(h, s, l);
}
float hsl_axis_weight(float distance, float range, float feather) {
    float half_range = range / 2.0;
    float half_feather = feather / 2.0;
    if (distance <= half_range) return 1.0;
    precise float beyond = distance - half_range;
    if (half_feather <= 0.0 || beyond >= half_feather) return 0.0;
    precise float t = rounded_quotient(beyond, half_feather);
    precise float v = 1.0 - t * t * (3.0 - 2.0 * t);
    return v;
}
float hsl_mask_alpha(vec3 c) {
    // At most 360: the CPU's fmod by 360 only folds 360 itself to 0.
    precise float hue_distance = abs(360.0 * c.x - hs2.hue_center);
    if (hue_distance >= 360.0) hue_distance = hue_distance - 360.0;
    if (hue_distance > 180.0) hue_distance = 360.0 - hue_distance;
    float hue = hsl_axis_weight(hue_distance, hs2.hue_range, hs2.hue_feather);
    if (hue == 0.0) return 0.0;
    precise float saturation_distance = abs(100.0 * c.y - hs2.saturation_center);
    float saturation = hsl_axis_weight(saturation_distance, hs2.saturation_range, hs2.saturation_feather);
    if (saturation == 0.0) return 0.0;
    precise float lightness_distance = abs(100.0 * c.z - hs2.lightness_center);
    precise float v = hue * saturation * hsl_axis_weight(lightness_distance, hs2.lightness_range, hs2.lightness_feather);
    return v;
}
vec3 hsl_unit(uvec4 p) {
    precise vec3 c = vec3(p.rgb) * kHslNorm;
    return c;
}
#endif
#if defined(TAVIK_KERNEL_hsl_secondary) || defined(TAVIK_KERNEL_hsl_secondary_apply)
layout(binding = 1, rgba16ui) writeonly uniform uimage2D hsl_output;
float hsl_wrap(float t) {
    precise float v = t - floor(t);
    return v;
}
float hsl_hue_to_rgb(float p, float q, float t) {
    t = hsl_wrap(t);
    precise float v;
    if (t < kHslSixth) {
        v = p + (q - p) * 6.0 * t;
    } else if (t < 0.5) {
        v = q;
    } else if (t < kHslTwoThirds) {
        v = p + (q - p) * (kHslTwoThirds - t) * 6.0;
    } else {
        v = p;
    }
    return v;
}
vec3 hsl_correct(float alpha, vec3 c) {
    vec3 hsl = hsl_of(c);
    precise float gain = max(1.0 + 0.01 * hs2.saturation_adjustment, 0.0);
    precise float saturation = clamp(hsl.y * gain, 0.0, 1.0);
    precise float lightness = clamp(hsl.z + 0.01 * hs2.lightness_adjustment, 0.0, 1.0);
    vec3 corrected;
    if (saturation > 1e-7) {
        precise float hue = hsl_wrap(hsl.x + signed_rounded_quotient(hs2.hue_shift, 360.0));
        precise float q = lightness < 0.5 ? lightness * (1.0 + saturation)
                                          : (lightness + saturation) - lightness * saturation;
        precise float p = 2.0 * lightness - q;
        precise float up = hue + kHslThird;
        precise float down = hue - kHslThird;
        corrected = vec3(hsl_hue_to_rgb(p, q, up), hsl_hue_to_rgb(p, q, hue), hsl_hue_to_rgb(p, q, down));
    } else {
        corrected = vec3(lightness);
    }
    precise vec3 o = c + (corrected - c) * alpha;
    return o;
}
void hsl_store(ivec2 g, uvec4 p, vec3 c) {
    uvec4 o = p;
    for (int k = 0; k < 3; ++k) {
        precise float v = clamp(c[k], 0.0, 1.0) * 65535.0;
        o[k] = rounded(v);
    }
    imageStore(hsl_output, g, o);
}
#endif

#ifdef TAVIK_KERNEL_hsl_secondary
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= hs2.width || uint(g.y) >= hs2.height) return;
    uvec4 p = texelFetch(hsl_input, g, 0);
    vec3 c = hsl_unit(p);
    float alpha = hsl_mask_alpha(hsl_of(c));
    hsl_store(g, p, alpha > 0.0 ? hsl_correct(alpha, c) : c);
}
#endif

#ifdef TAVIK_KERNEL_hsl_secondary_mask
layout(binding = 1, r32ui) writeonly uniform highp uimage2D hsl_mask_out;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= hs2.width || uint(g.y) >= hs2.height) return;
    precise float v = hsl_mask_alpha(hsl_of(hsl_unit(texelFetch(hsl_input, g, 0)))) * 65535.0;
    imageStore(hsl_mask_out, g, uvec4(hsl_round_mask(v)));
}
#endif

#if defined(TAVIK_KERNEL_hsl_secondary_denoise) || defined(TAVIK_KERNEL_hsl_secondary_blur)
layout(binding = 1, r32ui) writeonly uniform highp uimage2D hsl_mask_out;
layout(binding = 2) uniform highp usampler2D hsl_mask_in;
uint hsl_mask_at(int x, int y) {
    return texelFetch(hsl_mask_in, clamp(ivec2(x, y), ivec2(0), ivec2(int(hs2.width) - 1, int(hs2.height) - 1)), 0).r;
}
#endif

#ifdef TAVIK_KERNEL_hsl_secondary_denoise
// The median of nine by the CPU's 19-exchange network, mixed by strength.
void hsl_order(inout uint v[9], int a, int b) {
    if (v[a] > v[b]) {
        uint t = v[a];
        v[a] = v[b];
        v[b] = t;
    }
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= hs2.width || uint(g.y) >= hs2.height) return;
    uint v[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) v[r * 3 + c] = hsl_mask_at(g.x + c - 1, g.y + r - 1);
    }
    hsl_order(v, 1, 2); hsl_order(v, 4, 5); hsl_order(v, 7, 8); hsl_order(v, 0, 1); hsl_order(v, 3, 4);
    hsl_order(v, 6, 7); hsl_order(v, 1, 2); hsl_order(v, 4, 5); hsl_order(v, 7, 8); hsl_order(v, 0, 3);
    hsl_order(v, 5, 8); hsl_order(v, 4, 7); hsl_order(v, 3, 6); hsl_order(v, 1, 4); hsl_order(v, 2, 5);
    hsl_order(v, 4, 7); hsl_order(v, 4, 2); hsl_order(v, 6, 4); hsl_order(v, 4, 2);
    float m = float(hsl_mask_at(g.x, g.y));
    precise float mixed = m + (float(v[4]) - m) * hs2.denoise * 0.01;
    imageStore(hsl_mask_out, g, uvec4(hsl_round_mask(mixed)));
}
#endif

#ifdef TAVIK_KERNEL_hsl_secondary_blur
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= hs2.width || uint(g.y) >= hs2.height) return;
    precise float sum = 0.0;
    for (int i = -hs2.radius; i <= hs2.radius; ++i) {
        uint m = hs2.vertical != 0u ? hsl_mask_at(g.x, g.y + i) : hsl_mask_at(g.x + i, g.y);
        sum = sum + hs2.weights[i + hs2.radius] * float(m);
    }
    imageStore(hsl_mask_out, g, uvec4(hsl_round_mask(sum)));
}
#endif

#ifdef TAVIK_KERNEL_hsl_secondary_apply
layout(binding = 2) uniform highp usampler2D hsl_mask_in;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= hs2.width || uint(g.y) >= hs2.height) return;
    uvec4 p = texelFetch(hsl_input, g, 0);
    vec3 c = hsl_unit(p);
    float alpha = rounded_quotient(float(texelFetch(hsl_mask_in, g, 0).r), 65535.0);
    hsl_store(g, p, alpha > 0.0 ? hsl_correct(alpha, c) : c);
}
#endif

#ifdef TAVIK_KERNEL_lut
layout(std430, binding = 0) readonly buffer LutParams {
    float scale_r;
    float scale_g;
    float scale_b;
    float offset_r;
    float offset_g;
    float offset_b;
    int last;
    int dimension;
    int size;
    int columns;
    uint width;
    uint height;
} lt;
layout(binding = 0) uniform usampler2D lut3_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D lut3_output;
layout(binding = 2) uniform sampler2D lut_atlas; // RGBA32F, the table's atlas
// 3D entry (r, g, b): column r + N (g mod columns), row b + N (g / columns).
vec3 lut_row(ivec3 at) {
    return texelFetch(lut_atlas, ivec2(at.r + lt.size * (at.g % lt.columns), at.b + lt.size * (at.g / lt.columns)), 0).rgb;
}
vec3 lut_1d(int i) { return texelFetch(lut_atlas, ivec2(i % 4096, i / 4096), 0).rgb; }
uint lut_code(float v) {
    float scaled = v * 65535.0 + 0.5;
    if (!(scaled > 0.0)) return 0u;
    return scaled >= 65535.0 ? 65535u : uint(scaled);
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= lt.width || uint(g.y) >= lt.height) return;
    uvec4 c = texelFetch(lut3_input, g, 0);
    vec3 scale = vec3(lt.scale_r, lt.scale_g, lt.scale_b);
    vec3 offset = vec3(lt.offset_r, lt.offset_g, lt.offset_b);
    float last = float(lt.last);
    ivec3 low;
    ivec3 high;
    vec3 f;
    for (int k = 0; k < 3; ++k) {
        float position = (float(c[k]) / 65535.0) * scale[k] + offset[k];
        position = !(position > 0.0) ? 0.0 : min(position, last);
        low[k] = int(position);
        high[k] = low[k] < lt.last ? low[k] + 1 : low[k];
        f[k] = position - float(low[k]);
    }
    uvec4 o = c;
    if (lt.dimension == 1) {
        for (int k = 0; k < 3; ++k) {
            float a = lut_1d(low[k])[k];
            float b = lut_1d(high[k])[k];
            o[k] = lut_code(a + f[k] * (b - a));
        }
    } else {
        // Corners in order of decreasing fraction, as the CPU walks them.
        ivec3 order = ivec3(0, 1, 2);
        if (f[order.x] < f[order.y]) order.xy = order.yx;
        if (f[order.y] < f[order.z]) order.yz = order.zy;
        if (f[order.x] < f[order.y]) order.xy = order.yx;
        ivec3 at = low;
        vec3 c000 = lut_row(at);
        at[order.x] = high[order.x];
        vec3 c_first = lut_row(at);
        at[order.y] = high[order.y];
        vec3 c_second = lut_row(at);
        vec3 c111 = lut_row(high);
        float a = f[order.x];
        float b = f[order.y];
        float d = f[order.z];
        vec3 out_value = (1.0 - a) * c000 + (a - b) * c_first + (b - d) * c_second + d * c111;
        for (int k = 0; k < 3; ++k) o[k] = lut_code(out_value[k]);
    }
    imageStore(lut3_output, g, o);
}
#endif

// ---------------------------------------------------------------------------
