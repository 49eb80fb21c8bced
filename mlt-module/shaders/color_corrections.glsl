#ifdef TAVIK_KERNEL_hue_sat_curves
layout(std430, binding = 0) readonly buffer HueSatCurvesParams {
    uint width;
    uint height;
} hs;
layout(binding = 0) uniform usampler2D curves_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D curves_output;
layout(binding = 2) uniform usampler2D curves_grid; // 65 x 65 x 65: texel (g * 65 + b, r)
#endif
#if defined(TAVIK_KERNEL_hue_sat_curves) || defined(TAVIK_KERNEL_display_transform) || \
    defined(TAVIK_KERNEL_color_basic)
// v / 65535 rounded once, as the CPU's float division is: the nearest of
// three neighbours by the exact residual v - q * 65535 (ties to even).
float divided_by_65535(float v) {
    precise float q0 = v * (1.0 / 65535.0);
    float best = q0;
    float best_residual = -1.0;
    for (int k = -1; k <= 1; ++k) {
        float q = uintBitsToFloat(uint(int(floatBitsToUint(q0)) + k));
        if (q0 == 0.0 && k != 0) continue;
        float p;
        float e;
        exact_product(q, 65535.0, p, e);
        precise float residual = abs((v - p) - e);
        bool even = (floatBitsToUint(q) & 1u) == 0u;
        if (best_residual < 0.0 || residual < best_residual || (residual == best_residual && even)) {
            best = q;
            best_residual = residual;
        }
    }
    return best;
}
#endif
#ifdef TAVIK_KERNEL_hue_sat_curves
vec3 grid_at(ivec3 at) {
    return vec3(texelFetch(curves_grid, ivec2(at.g * 65 + at.b, at.r), 0).rgb);
}
#endif
#if defined(TAVIK_KERNEL_hue_sat_curves) || defined(TAVIK_KERNEL_display_transform) || \
    defined(TAVIK_KERNEL_color_basic) || defined(TAVIK_KERNEL_working_space) || defined(TAVIK_KERNEL_color_wheels) || \
    defined(TAVIK_KERNEL_creative) || defined(TAVIK_KERNEL_creative_sharpen) || defined(TAVIK_KERNEL_creative_prepare) || \
    defined(TAVIK_KERNEL_hsl_secondary) || defined(TAVIK_KERNEL_hsl_secondary_mask) || defined(TAVIK_KERNEL_hsl_secondary_apply) || \
    defined(TAVIK_KERNEL_hsl_secondary_denoise) || defined(TAVIK_KERNEL_hsl_secondary_blur)
// Half away from zero, for a value at least 0.
uint rounded(float x) {
    float whole = trunc(x);
    return uint(whole) + (x - whole >= 0.5 ? 1u : 0u);
}
#endif
#ifdef TAVIK_KERNEL_hue_sat_curves
// Tetrahedral interpolation in the CPU's steps: start at the low corner,
// step one axis at a time, largest fraction first.
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= hs.width || g.y >= hs.height) return;
    uvec4 c = texelFetch(curves_input, ivec2(g), 0);
    ivec3 low;
    ivec3 high;
    vec3 fractions;
    for (int k = 0; k < 3; ++k) {
        precise float scaled = clamp(divided_by_65535(float(c[k])), 0.0, 1.0) * 64.0;
        low[k] = int(floor(scaled));
        fractions[k] = scaled - float(low[k]);
        high[k] = low[k] == 64 ? 64 : low[k] + 1;
    }
    ivec3 order = ivec3(0, 1, 2);
    if (fractions[order[1]] > fractions[order[0]]) order.xy = order.yx;
    if (fractions[order[2]] > fractions[order[1]]) order.yz = order.zy;
    if (fractions[order[1]] > fractions[order[0]]) order.xy = order.yx;
    ivec3 at = low;
    vec3 previous = grid_at(at);
    precise vec3 value = previous;
    for (int step = 0; step < 3; ++step) {
        int axis = order[step];
        at[axis] = high[axis];
        vec3 next = grid_at(at);
        precise vec3 change = fractions[axis] * (next - previous);
        value = value + change;
        previous = next;
    }
    uvec3 o;
    for (int k = 0; k < 3; ++k) {
        precise float x = clamp(divided_by_65535(value[k]), 0.0, 1.0) * 65535.0;
        o[k] = rounded(x);
    }
    imageStore(curves_output, ivec2(g), uvec4(o, c.a));
}
#endif

#ifdef TAVIK_KERNEL_display_transform
layout(std430, binding = 0) readonly buffer DisplayTransformParams {
    uint display;
    uint input_linear;
    uint width;
    uint height;
    uint last;
} dt;
layout(binding = 0) uniform usampler2D display_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D display_output;
layout(binding = 2) uniform sampler2D display_decode;  // R32F 256 x 256: entry c at (c & 255, c >> 8)
layout(binding = 3) uniform usampler2D display_encode; // R16UI 4096 x 256: entry k at (k & 4095, k >> 12)
// Rows of the target's matrix from linear Rec.709, the CPU's constants.
const mat3 kDisplayP3 = mat3(0.82259285, 0.17753395, 0.0, 0.03319951, 0.9667835, 0.0, 0.01708535, 0.07239572,
                             0.9103015);
const mat3 kDisplayAp1 = mat3(0.6130974, 0.33952314, 0.047379453, 0.07019372, 0.9163539, 0.013452399,
                              0.020615593, 0.10956977, 0.86981463);
const mat3 kDisplayAp0 = mat3(0.43963298, 0.3829887, 0.17737833, 0.08977644, 0.8134394, 0.09678413, 0.01754117,
                              0.11154655, 0.87091225);
float display_unit(float x) { return x > 0.0 ? min(x, 1.0) : 0.0; }
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= dt.width || uint(g.y) >= dt.height) return;
    uvec4 p = texelFetch(display_input, g, 0);
    vec3 c;
    for (int k = 0; k < 3; ++k) {
        c[k] = dt.input_linear != 0u ? divided_by_65535(float(p[k]))
                                     : texelFetch(display_decode, ivec2(p[k] & 255u, p[k] >> 8u), 0).r;
    }
    bool has_matrix = dt.display == 2u || dt.display == 4u || dt.display == 5u;
    if (has_matrix) {
        mat3 m = dt.display == 2u ? kDisplayP3 : (dt.display == 4u ? kDisplayAp1 : kDisplayAp0);
        vec3 mixed;
        for (int r = 0; r < 3; ++r) {
            // Left to right, each product and sum rounded: the CPU's order.
            precise float first = m[r][0] * c[0];
            precise float second = m[r][1] * c[1];
            precise float third = m[r][2] * c[2];
            precise float sum = (first + second) + third;
            mixed[r] = sum;
        }
        c = mixed;
    }
    uvec4 o = p;
    for (int k = 0; k < 3; ++k) {
        if (dt.display >= 3u) {
            precise float scaled = display_unit(c[k]) * 65535.0;
            o[k] = rounded(scaled);
        } else {
            // A product with 2^20 is exact.
            uint index = rounded(display_unit(c[k]) * 1048576.0);
            o[k] = index == 1048576u ? dt.last : texelFetch(display_encode, ivec2(index & 4095u, index >> 12u), 0).r;
        }
    }
    imageStore(display_output, g, o);
}
#endif

#ifdef TAVIK_KERNEL_color_basic
layout(std430, binding = 0) readonly buffer ColorBasicParams {
    float brightness;
    float contrast;
    float saturation;
    float exposure_gain;
    float gain_r;
    float gain_g;
    float gain_b;
    uint linear_working;
    uint width;
    uint height;
} cb;
layout(binding = 0) uniform usampler2D basic_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D basic_output;
layout(binding = 2) uniform sampler2D basic_decode;     // R32F 256 x 256: entry c at (c & 255, c >> 8)
#endif
#if defined(TAVIK_KERNEL_color_basic) || defined(TAVIK_KERNEL_creative) || defined(TAVIK_KERNEL_creative_sharpen)
layout(binding = 3) uniform sampler2D basic_thresholds; // R32F 256 x 256: the least x of each code
float basic_threshold(uint k) { return texelFetch(basic_thresholds, ivec2(k & 255u, k >> 8u), 0).r; }
// The code whose threshold range holds x: the last k with threshold k <= x,
// found by bisection; the CPU's estimate-and-walk ends at the same code.
uint basic_encode(float x) {
    if (!(x > 0.0)) return 0u;
    x = min(x, 1.0);
    uint low = 0u;
    uint high = 65535u;
    while (low < high) {
        uint mid = (low + high + 1u) >> 1u;
        if (x >= basic_threshold(mid)) {
            low = mid;
        } else {
            high = mid - 1u;
        }
    }
    return low;
}
#endif
#ifdef TAVIK_KERNEL_color_basic
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= cb.width || uint(g.y) >= cb.height) return;
    uvec4 p = texelFetch(basic_input, g, 0);
    bool linear = cb.linear_working == 1u;
    precise vec3 c;
    for (int k = 0; k < 3; ++k) {
        float v = linear ? divided_by_65535(float(p[k])) : texelFetch(basic_decode, ivec2(p[k] & 255u, p[k] >> 8u), 0).r;
        precise float exposed = cb.exposure_gain * v + cb.brightness;
        precise float centred = exposed - 0.5;
        c[k] = centred * cb.contrast + 0.5;
    }
    precise float y = (0.2126 * c[0] + 0.7152 * c[1]) + 0.0722 * c[2];
    vec3 gains = vec3(cb.gain_r, cb.gain_g, cb.gain_b);
    uvec4 o = p;
    for (int k = 0; k < 3; ++k) {
        precise float v = gains[k] * (y + (c[k] - y) * cb.saturation);
        float clamped = v > 0.0 ? min(v, 1.0) : 0.0;
        if (linear) {
            precise float scaled = clamped * 65535.0;
            o[k] = rounded(scaled);
        } else {
            o[k] = basic_encode(clamped);
        }
    }
    imageStore(basic_output, g, o);
}
#endif

#ifdef TAVIK_KERNEL_working_space
layout(std430, binding = 0) readonly buffer WorkingSpaceParams {
    float matrix[9]; // row-major, to Rec.709
    float peak;
    uint convert;
    uint hdr;
    uint hlg;
    uint output_linear;
    uint width;
    uint height;
} ws;
layout(binding = 0) uniform usampler2D working_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D working_output;
layout(binding = 2) uniform sampler2D working_decode; // R32F 256 x 256: codes (SDR) or light (HDR)
layout(binding = 3) uniform sampler2D working_encode; // R32F 256 x 256: BT.1886 codes
layout(binding = 4) uniform sampler2D working_curves; // R32F 4096 x 2: tone, HLG gain
float working_table(sampler2D table, uint c) { return texelFetch(table, ivec2(c & 255u, c >> 8u), 0).r; }
#endif
#if defined(TAVIK_KERNEL_working_space) || defined(TAVIK_KERNEL_lens_flare) || \
    defined(TAVIK_KERNEL_creative) || defined(TAVIK_KERNEL_creative_sharpen) || \
    defined(TAVIK_KERNEL_hsl_secondary) || defined(TAVIK_KERNEL_hsl_secondary_mask) || defined(TAVIK_KERNEL_hsl_secondary_apply)
// a / b rounded once, for a at least 0 and b above 0 (GL's division need
// not be): the nearest of three neighbours by the exact residual.
float rounded_quotient(float a, float b) {
    precise float q0 = a / b;
    if (a == 0.0) return 0.0;
    float best = q0;
    float best_residual = -1.0;
    for (int k = -1; k <= 1; ++k) {
        float q = uintBitsToFloat(uint(int(floatBitsToUint(q0)) + k));
        float residual = abs(exact_fma(-q, b, a));
        bool even = (floatBitsToUint(q) & 1u) == 0u;
        if (best_residual < 0.0 || residual < best_residual || (residual == best_residual && even)) {
            best = q;
            best_residual = residual;
        }
    }
    return best;
}
#endif
#ifdef TAVIK_KERNEL_working_space
float working_lerp(int row, float position) {
    int i = int(position);
    float here = texelFetch(working_curves, ivec2(i, row), 0).r;
    float next = texelFetch(working_curves, ivec2(min(i + 1, 4095), row), 0).r;
    precise float v = here + (next - here) * (position - float(i));
    return v;
}
// A product, then two fused multiply-adds per row, as the CPU's matrix.
vec3 working_matrix(vec3 c) {
    vec3 o;
    for (int r = 0; r < 3; ++r) {
        precise float x = ws.matrix[r * 3] * c[0];
        x = exact_fma(ws.matrix[r * 3 + 1], c[1], x);
        o[r] = exact_fma(ws.matrix[r * 3 + 2], c[2], x);
    }
    return o;
}
uint working_code(float unit) {
    precise float v = clamp(unit, 0.0, 1.0) * 65535.0;
    return min(rounded(v), 65535u);
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= ws.width || uint(g.y) >= ws.height) return;
    uvec4 p = texelFetch(working_input, g, 0);
    // The float nearest 1/65535, 65537 * 2^-32, as the CPU scales codes.
    const float inverse_65535 = 65537.0 / 4294967296.0;
    uvec3 codes;
    if (ws.hdr == 0u) {
        for (int k = 0; k < 3; ++k) codes[k] = uint(working_table(working_decode, p[k]));
        if (ws.convert != 0u) {
            precise vec3 c = vec3(codes) * inverse_65535;
            c = working_matrix(c);
            for (int k = 0; k < 3; ++k) codes[k] = working_code(c[k]);
        }
    } else {
        precise vec3 c;
        for (int k = 0; k < 3; ++k) c[k] = working_table(working_decode, p[k]);
        if (ws.hlg != 0u) {
            precise float scene = clamp((0.2627 * c[0] + 0.678 * c[1]) + 0.0593 * c[2], 0.0, 1.0);
            precise float position = scene * 4095.0;
            precise float gain = working_lerp(1, position) * ws.peak;
            c = c * gain;
        }
        if (ws.convert != 0u) c = working_matrix(c);
        precise float y = max((0.2126 * c[0] + 0.7152 * c[1]) + 0.0722 * c[2], 0.0);
        precise float position = clamp(rounded_quotient(y, ws.peak), 0.0, 1.0) * 4095.0;
        float t = working_lerp(0, position);
        float scale = y > 1e-6 ? rounded_quotient(t, y) : 0.0;
        for (int k = 0; k < 3; ++k) {
            precise float scaled = scale * c[k];
            codes[k] = working_code(scaled);
        }
    }
    uvec4 o = p;
    for (int k = 0; k < 3; ++k) o[k] = ws.output_linear != 0u ? codes[k] : uint(working_table(working_encode, codes[k]));
    imageStore(working_output, g, o);
}
#endif

#ifdef TAVIK_KERNEL_color_wheels
layout(std430, binding = 0) readonly buffer ColorWheelsParams {
    float shifts[9]; // shadow, midtone, highlight; r, g, b each
    uint linear_working;
    uint width;
    uint height;
} cw;
layout(binding = 0) uniform usampler2D wheels_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D wheels_output;
layout(binding = 2) uniform sampler2D wheels_encode; // R32F 256 x 256: the CPU's 1/2.4 power of each code
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= cw.width || uint(g.y) >= cw.height) return;
    uvec4 p = texelFetch(wheels_input, g, 0);
    bool linear = cw.linear_working != 0u;
    const float inverse_65535 = 1.5259022e-05;
    precise vec3 v;
    for (int k = 0; k < 3; ++k) {
        v[k] = linear ? texelFetch(wheels_encode, ivec2(p[k] & 255u, p[k] >> 8u), 0).r : float(p[k]) * inverse_65535;
    }
    precise float four_l = 2.0 * (max(max(v[0], v[1]), v[2]) + min(min(v[0], v[1]), v[2]));
    precise float shadow = clamp(1.832 - four_l, 0.0, 1.0);
    precise float midtone = clamp(3.168 - four_l, 0.0, 1.0) * clamp(four_l - 0.832, 0.0, 1.0);
    precise float highlight = clamp(four_l - 2.168, 0.0, 1.0);
    uvec4 o = p;
    for (int k = 0; k < 3; ++k) {
        precise float sum = (shadow * cw.shifts[k] + midtone * cw.shifts[3 + k]) + highlight * cw.shifts[6 + k];
        precise float out_value = clamp(v[k] + 0.7 * sum, 0.0, 1.0);
        // The decode back to linear is the one power computed here.
        if (linear) out_value = pow(out_value, 2.4);
        precise float scaled = out_value * 65535.0;
        o[k] = rounded(scaled);
    }
    imageStore(wheels_output, g, o);
}
#endif

#ifdef TAVIK_KERNEL_track_matte
layout(std430, binding = 0) readonly buffer TrackMatteParams {
    uint mode;
    uint reverse;
    uint matte_width;
    uint matte_height;
    uint width;
    uint height;
} tm;
layout(binding = 0) uniform usampler2D matte_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D matte_output;
layout(binding = 2) uniform usampler2D matte_picture;
// Every product and sum stays below 2^32.
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= tm.width || g.y >= tm.height) return;
    uvec4 p = texelFetch(matte_input, ivec2(g), 0);
    uint v = 0u;
    if (g.x < tm.matte_width && g.y < tm.matte_height) {
        uvec4 q = texelFetch(matte_picture, ivec2(g), 0);
        if (tm.mode == 0u) {
            v = q.a;
        } else {
            uint luma = (13933u * q.r + 46871u * q.g + 4732u * q.b + 32768u) >> 16u;
            v = (luma * q.a + 32767u) / 65535u;
        }
    }
    if (tm.reverse == 1u) v = 65535u - v;
    p.a = (v * p.a + 32767u) / 65535u;
    imageStore(matte_output, ivec2(g), p);
}
#endif

// ---------------------------------------------------------------------------
