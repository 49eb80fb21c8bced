// Drop shadow: the alpha's triangular blur along rows then columns (window
// sums in integers, the weighting and normalisation in float pairs), then
// the picture over the offset shadow in single precision.

#ifdef TAVIK_KERNEL_drop_shadow_blur
layout(std430, binding = 0) readonly buffer DropShadowBlurParams {
    float softness_plus_one_hi;
    float softness_plus_one_lo;
    float normalization_hi;
    float normalization_lo;
    int support;
    uint vertical;
    uint channel;
    uint width;
    uint height;
} dsb;
layout(binding = 0) uniform highp usampler2D shadow_blur_in;
layout(binding = 1, r32ui) writeonly uniform highp uimage2D shadow_blur_out;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= dsb.width || uint(g.y) >= dsb.height) return;
    int along = dsb.vertical != 0u ? g.y : g.x;
    int count = int(dsb.vertical != 0u ? dsb.height : dsb.width);
    int lo = max(along - dsb.support, 0);
    int hi = min(along + dsb.support + 1, count);
    // value = (s + 1) x sum - sum of |m - l| x alpha: the CPU's four terms.
    uint sum = 0u;
    uint weighted = 0u;
    for (int m = lo; m < hi; ++m) {
        ivec2 at = dsb.vertical != 0u ? ivec2(g.x, m) : ivec2(m, g.y);
        uint a = texelFetch(shadow_blur_in, at, 0)[dsb.channel];
        sum += a;
        weighted += uint(abs(m - along)) * a;
    }
    vec2 value = pair_sum(pair_product(vec2(dsb.softness_plus_one_hi, dsb.softness_plus_one_lo), vec2(float(sum), 0.0)),
                          -pair_of_uint(weighted));
    vec2 q = pair_quotient(value, vec2(dsb.normalization_hi, dsb.normalization_lo));
    uint code = q.x + q.y <= 0.0 ? 0u : (q.x + q.y >= 65535.0 ? 65535u : uint(pair_rounded(q)));
    imageStore(shadow_blur_out, g, uvec4(code));
}
#endif

#ifdef TAVIK_KERNEL_drop_shadow_apply
layout(std430, binding = 0) readonly buffer DropShadowApplyParams {
    float offset_x_hi;
    float offset_x_lo;
    float offset_y_hi;
    float offset_y_lo;
    float opacity;
    float color_r;
    float color_g;
    float color_b;
    uint shadow_only;
    uint channel;
    uint width;
    uint height;
} dsa;
layout(binding = 0) uniform usampler2D shadow_source;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D shadow_output;
layout(binding = 2) uniform highp usampler2D shadow_matte;
float shadow_tap(int x, int y) {
    if (x < 0 || y < 0 || x >= int(dsa.width) || y >= int(dsa.height)) return 0.0;
    return float(texelFetch(shadow_matte, ivec2(x, y), 0)[dsa.channel]);
}
// position - offset split into its whole part and fraction, the offset a pair.
int shadow_split(int position, float hi, float lo, out float fraction) {
    float h;
    float l;
    exact_sum(float(position), -hi, h, l);
    precise float rest = l - lo;
    float whole = floor(h);
    precise float f = (h - whole) + rest;
    if (f < 0.0) {
        whole -= 1.0;
        f += 1.0;
    } else if (f >= 1.0) {
        whole += 1.0;
        f -= 1.0;
    }
    fraction = f;
    return int(whole);
}
uint shadow_code(float v) { return !(v > 0.0) ? 0u : (v >= 65535.0 ? 65535u : uint(floor(v + 0.5))); }
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= dsa.width || uint(g.y) >= dsa.height) return;
    float fx;
    float fy;
    int x0 = shadow_split(g.x, dsa.offset_x_hi, dsa.offset_x_lo, fx);
    int y0 = shadow_split(g.y, dsa.offset_y_hi, dsa.offset_y_lo, fy);
    float top = shadow_tap(x0, y0) + fx * (shadow_tap(x0 + 1, y0) - shadow_tap(x0, y0));
    float bottom = shadow_tap(x0, y0 + 1) + fx * (shadow_tap(x0 + 1, y0 + 1) - shadow_tap(x0, y0 + 1));
    float shadow = top + fy * (bottom - top);
    float a_sh = dsa.opacity * (shadow / 65535.0) / 100.0;
    vec3 colour = vec3(dsa.color_r, dsa.color_g, dsa.color_b);
    uvec4 p = texelFetch(shadow_source, g, 0);
    uvec4 o;
    if (dsa.shadow_only != 0u) {
        o = uvec4(uvec3(colour), shadow_code(a_sh * 65535.0));
    } else {
        float a_s = float(p.a) / 65535.0;
        float a_o = a_s + a_sh * (1.0 - a_s);
        if (a_o <= 0.0) {
            o = uvec4(0u);
        } else {
            for (int k = 0; k < 3; ++k) o[k] = shadow_code((a_sh * colour[k] * (1.0 - a_s) + a_s * float(p[k])) / a_o);
            o.a = shadow_code(a_o * 65535.0);
        }
    }
    imageStore(shadow_output, g, o);
}
#endif

// ---------------------------------------------------------------------------
