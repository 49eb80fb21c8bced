// Colour key: the keyed matte (0 or 65535) from 64-bit squared distances,
// thinned by a minimum or maximum along each axis, feathered by a tent
// filter in single precision, then multiplied into alpha.

#ifdef TAVIK_KERNEL_color_key_base
layout(std430, binding = 0) readonly buffer ColorKeyBaseParams {
    uint key_red;
    uint key_green;
    uint key_blue;
    uint threshold_lo;
    uint threshold_hi;
    uint width;
    uint height;
} ckb;
layout(binding = 0) uniform usampler2D key_source;
layout(binding = 1, r32ui) writeonly uniform highp uimage2D key_matte;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= ckb.width || uint(g.y) >= ckb.height) return;
    uvec4 c = texelFetch(key_source, g, 0);
    uvec3 key = uvec3(ckb.key_red, ckb.key_green, ckb.key_blue);
    uint hi = 0u;
    uint lo = 0u;
    for (int k = 0; k < 3; ++k) {
        uint delta = c[k] > key[k] ? c[k] - key[k] : key[k] - c[k];
        uint ph;
        uint pl;
        umulExtended(delta, delta, ph, pl);
        uint carry;
        lo = uaddCarry(lo, pl, carry);
        hi += ph + carry;
    }
    bool keyed = hi < ckb.threshold_hi || (hi == ckb.threshold_hi && lo <= ckb.threshold_lo);
    imageStore(key_matte, g, uvec4(keyed ? 0u : 65535u));
}
#endif

#ifdef TAVIK_KERNEL_color_key_thin
layout(std430, binding = 0) readonly buffer ColorKeyThinParams {
    int radius;
    uint vertical;
    uint grow_transparent;
    uint width;
    uint height;
} ckt;
layout(binding = 0) uniform highp usampler2D thin_in;
layout(binding = 1, r32ui) writeonly uniform highp uimage2D thin_out;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= ckt.width || uint(g.y) >= ckt.height) return;
    ivec2 axis = ckt.vertical != 0u ? ivec2(0, 1) : ivec2(1, 0);
    ivec2 last = ivec2(int(ckt.width) - 1, int(ckt.height) - 1);
    bool grow = ckt.grow_transparent != 0u;
    uint value = grow ? 65535u : 0u;
    for (int x = -ckt.radius; x <= ckt.radius; ++x) {
        uint v = texelFetch(thin_in, clamp(g + axis * x, ivec2(0), last), 0).r;
        value = grow ? min(value, v) : max(value, v);
    }
    imageStore(thin_out, g, uvec4(value));
}
#endif

#if defined(TAVIK_KERNEL_color_key_feather) || defined(TAVIK_KERNEL_color_key_apply)
layout(std430, binding = 0) readonly buffer ColorKeyFeatherParams {
    int support;
    float weights[21];
    float total;
    uint width;
    uint height;
} ckf;
uint key_tent(highp usampler2D plane, ivec2 g, ivec2 axis) {
    ivec2 last = ivec2(int(ckf.width) - 1, int(ckf.height) - 1);
    precise float sum = 0.0;
    for (int x = -ckf.support; x <= ckf.support; ++x) {
        float w = ckf.weights[x + ckf.support];
        if (w <= 0.0) continue;
        sum = sum + w * float(texelFetch(plane, clamp(g + axis * x, ivec2(0), last), 0).r);
    }
    float v = floor(sum / ckf.total + 0.5);
    return v <= 0.0 ? 0u : (v >= 65535.0 ? 65535u : uint(v));
}
#endif

#ifdef TAVIK_KERNEL_color_key_feather
layout(binding = 0) uniform highp usampler2D feather_in;
layout(binding = 1, r32ui) writeonly uniform highp uimage2D feather_out;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= ckf.width || uint(g.y) >= ckf.height) return;
    imageStore(feather_out, g, uvec4(key_tent(feather_in, g, ivec2(1, 0))));
}
#endif

#ifdef TAVIK_KERNEL_color_key_apply
layout(binding = 0) uniform usampler2D apply_source;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D apply_output;
layout(binding = 2) uniform highp usampler2D apply_matte;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= ckf.width || uint(g.y) >= ckf.height) return;
    uint m = ckf.support > 0 ? key_tent(apply_matte, g, ivec2(0, 1)) : texelFetch(apply_matte, g, 0).r;
    uvec4 c = texelFetch(apply_source, g, 0);
    c.a = (c.a * m + 32767u) / 65535u;
    imageStore(apply_output, g, c);
}
#endif

// ---------------------------------------------------------------------------
