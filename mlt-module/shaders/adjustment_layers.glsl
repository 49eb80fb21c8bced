// Adjustment layers: the picture below kept as it was (the snapshot), and
// the changed picture mixed back over it by opacity and mask coverage. The
// weight is a float pair and each mix is carried in float pairs before its
// rounding, where the CPU computes in double.

#ifdef TAVIK_KERNEL_adjustment_snapshot
layout(std430, binding = 0) readonly buffer AdjustmentSize {
    uint width;
    uint height;
} asz;
layout(binding = 0) uniform usampler2D snapshot_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D snapshot_output;
layout(binding = 2, rgba16ui) writeonly uniform uimage2D snapshot_kept;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= asz.width || uint(g.y) >= asz.height) return;
    uvec4 c = texelFetch(snapshot_input, g, 0);
    imageStore(snapshot_output, g, c);
    imageStore(snapshot_kept, g, c);
}
#endif

#ifdef TAVIK_KERNEL_adjustment_mix
layout(std430, binding = 0) readonly buffer AdjustmentMixParams {
    float opacity_hi;
    float opacity_lo;
    uint mode;
    uint weighted;
    uint width;
    uint height;
} am;
layout(binding = 0) uniform usampler2D mix_changed;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D mix_output;
layout(binding = 2) uniform usampler2D mix_backdrop;
layout(binding = 3) uniform sampler2D mix_coverage; // R32F, or 1 x 1 when there is no mask
#endif
#if defined(TAVIK_KERNEL_adjustment_mix) || defined(TAVIK_KERNEL_drop_shadow_blur) || \
    defined(TAVIK_KERNEL_lighting_effects) || defined(TAVIK_KERNEL_layer_composite) || \
    defined(TAVIK_KERNEL_layer_composite_rgba8)
// (hi, lo) x (hi, lo), as a float pair.
vec2 pair_product(vec2 a, vec2 b) {
    float p;
    float e;
    exact_product(a.x, b.x, p, e);
    precise float cross = (a.x * b.y + a.y * b.x) + e;
    float h;
    float l;
    exact_sum(p, cross, h, l);
    return vec2(h, l);
}
#endif
#if defined(TAVIK_KERNEL_drop_shadow_blur) || defined(TAVIK_KERNEL_lighting_effects) || \
    defined(TAVIK_KERNEL_layer_composite) || defined(TAVIK_KERNEL_layer_composite_rgba8)
vec2 pair_of_uint(uint v) {
    uint high = v & 0xFFFFFF00u;
    return vec2(float(high), float(v - high));
}
vec2 pair_sum(vec2 a, vec2 b) {
    float h;
    float l;
    exact_sum(a.x, b.x, h, l);
    precise float rest = (l + a.y) + b.y;
    float h2;
    float l2;
    exact_sum(h, rest, h2, l2);
    return vec2(h2, l2);
}
// a / b as a pair: a first estimate and the remainder's share.
vec2 pair_quotient(vec2 a, vec2 b) {
    float q1 = a.x / b.x;
    vec2 rest = pair_sum(a, -pair_product(vec2(q1, 0.0), b));
    float q2 = (rest.x + rest.y) / b.x;
    float h;
    float l;
    exact_sum(q1, q2, h, l);
    return vec2(h, l);
}
// A pair rounded to the nearest whole number, halves away from zero (for
// values at least 0).
float pair_rounded(vec2 v) {
    float whole = floor(v.x);
    precise float fraction = (v.x - whole) + v.y;
    return whole + (fraction >= 0.5 ? 1.0 : 0.0) - (fraction < -0.5 ? 1.0 : 0.0);
}
#endif
#ifdef TAVIK_KERNEL_adjustment_mix
vec3 blend_codes(uint mode, vec3 b, vec3 s);
// from + (to - from) x w for integer codes, rounded half away from zero.
uint mix_code(float from, float to, vec2 w) {
    vec2 step_value = pair_product(vec2(to - from, 0.0), w);
    float h;
    float l;
    exact_sum(from, step_value.x, h, l);
    precise float rest = l + step_value.y;
    float whole = floor(h);
    precise float fraction = (h - whole) + rest;
    float n = whole + (fraction >= 0.5 ? 1.0 : 0.0) - (fraction < -0.5 ? 1.0 : 0.0);
    return uint(clamp(n, 0.0, 65535.0));
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= am.width || uint(g.y) >= am.height) return;
    uvec4 s = texelFetch(mix_changed, g, 0);
    uvec4 b = texelFetch(mix_backdrop, g, 0);
    vec2 w = vec2(am.opacity_hi, am.opacity_lo);
    if (am.weighted != 0u) {
        w = pair_product(w, vec2(clamp(texelFetch(mix_coverage, g, 0).r, 0.0, 1.0), 0.0));
    }
    if (w.x + w.y <= 0.0) {
        imageStore(mix_output, g, b);
        return;
    }
    if (am.mode == 0u && w.x + w.y >= 1.0) {
        imageStore(mix_output, g, s);
        return;
    }
    vec3 blended = blend_codes(am.mode, vec3(b.rgb), vec3(s.rgb));
    uvec4 o;
    for (int k = 0; k < 3; ++k) o[k] = mix_code(float(b[k]), blended[k], w);
    o.a = mix_code(float(b.a), float(s.a), w);
    imageStore(mix_output, g, o);
}
#endif

// ---------------------------------------------------------------------------
