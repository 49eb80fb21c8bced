// Creative look: fade, an optional unsharp mask on luma (prepare, row sums,
// sharpen), then vibrance, saturation and the split tint, in the CPU's
// single-precision steps.

#if defined(TAVIK_KERNEL_creative) || defined(TAVIK_KERNEL_creative_prepare) || \
    defined(TAVIK_KERNEL_creative_blur) || defined(TAVIK_KERNEL_creative_sharpen)
layout(std430, binding = 0) readonly buffer CreativeParams {
    float faded_scale;
    float faded_offset;
    float sharpen;
    float vibrance;
    float saturation;
    float shadow_tint[3];
    float highlight_tint[3];
    int has_tint;
    int linear_working;
    uint width;
    uint height;
} cr;
layout(binding = 0) uniform usampler2D creative_input;
const float kCreativeNorm = 1.5259022e-05; // the float nearest 1/65535
#endif
#if defined(TAVIK_KERNEL_creative) || defined(TAVIK_KERNEL_creative_sharpen)
layout(binding = 1, rgba16ui) writeonly uniform uimage2D creative_output;
layout(binding = 2) uniform sampler2D creative_decode; // R32F 256 x 256: the 2.4 power of each code
float creative_smoothstep(float a, float b, float x) {
    precise float span = b - a;
    precise float t = clamp(signed_rounded_quotient(x - a, span), 0.0, 1.0);
    precise float v = 3.0 * t * t - 2.0 * t * t * t;
    return v;
}
uint creative_store(float c) {
    precise float v = c * 65535.0;
    return rounded(v);
}
uvec3 creative_finish(vec3 c) {
    float high = max(max(c[0], c[1]), c[2]);
    float low = min(min(c[0], c[1]), c[2]);
    precise float chroma = high - low;
    precise float y = exact_fma(0.0722, c[2], exact_fma(0.7152, c[1], 0.2126 * c[0]));
    precise float hue = 0.0;
    if (chroma > 0.000001) {
        // |c1 - c2| <= chroma: the CPU's fmod by 6 leaves the quotient as it is.
        if (high == c[0]) {
            hue = signed_rounded_quotient(c[1] - c[2], chroma) * 60.0;
        } else if (high == c[1]) {
            hue = signed_rounded_quotient((c[2] - c[0]) * 60.0, chroma) + 120.0;
        } else {
            hue = signed_rounded_quotient((c[0] - c[1]) * 60.0, chroma) + 240.0;
        }
        if (hue < 0.0) hue += 360.0;
    }
    precise float distance = abs(hue - 35.0);
    distance = min(distance, 360.0 - distance);
    precise float skin = 1.0 - creative_smoothstep(20.0, 65.0, distance);
    precise float protection = cr.vibrance > 0.0 ? 1.0 - 0.65 * skin : 1.0;
    precise float weight = cr.vibrance >= 0.0 ? 1.0 - chroma : 1.0 - chroma * 0.5;
    precise float factor = cr.saturation * (1.0 + cr.vibrance * weight * protection);
    for (int k = 0; k < 3; ++k) {
        precise float v = y + (c[k] - y) * factor;
        c[k] = clamp(v, 0.0, 1.0);
    }
    uvec3 o;
    if (cr.has_tint == 0) {
        for (int k = 0; k < 3; ++k) o[k] = creative_store(c[k]);
        return o;
    }
    if (cr.linear_working == 0) {
        for (int k = 0; k < 3; ++k) {
            uint code = creative_store(c[k]);
            c[k] = texelFetch(creative_decode, ivec2(code & 255u, code >> 8u), 0).r;
        }
    }
    precise float l = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    precise float shadow = 1.0 - creative_smoothstep(0.0, 0.45, l);
    float highlight = creative_smoothstep(0.55, 1.0, l);
    for (int k = 0; k < 3; ++k) {
        precise float v = (c[k] + cr.shadow_tint[k] * shadow) * (1.0 + cr.highlight_tint[k] * highlight);
        c[k] = clamp(v, 0.0, 1.0);
        // round(65535 x^(1/2.4)) is the colour basic's threshold encode.
        o[k] = cr.linear_working != 0 ? creative_store(c[k]) : basic_encode(c[k]);
    }
    return o;
}
#endif

#ifdef TAVIK_KERNEL_creative
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= cr.width || uint(g.y) >= cr.height) return;
    uvec4 p = texelFetch(creative_input, g, 0);
    precise float scale = cr.faded_scale * kCreativeNorm;
    vec3 c;
    for (int k = 0; k < 3; ++k) c[k] = exact_fma(float(p[k]), scale, cr.faded_offset);
    imageStore(creative_output, g, uvec4(creative_finish(c), p.a));
}
#endif

#ifdef TAVIK_KERNEL_creative_prepare
layout(binding = 1, rgba16ui) writeonly uniform uimage2D creative_faded;
layout(binding = 2, r32ui) writeonly uniform highp uimage2D creative_luma;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= cr.width || uint(g.y) >= cr.height) return;
    uvec4 p = texelFetch(creative_input, g, 0);
    precise float scale = cr.faded_scale * kCreativeNorm;
    vec3 c;
    uvec4 o = p;
    for (int k = 0; k < 3; ++k) {
        c[k] = exact_fma(float(p[k]), scale, cr.faded_offset);
        precise float v = c[k] * 65535.0;
        o[k] = rounded(v);
    }
    float luma = exact_fma(4731.627, c[2], exact_fma(46870.633, c[1], 13932.74 * c[0]));
    imageStore(creative_faded, g, o);
    imageStore(creative_luma, g, uvec4(rounded(luma)));
}
#endif

#ifdef TAVIK_KERNEL_creative_blur
layout(binding = 1, r32ui) writeonly uniform highp uimage2D creative_sums;
layout(binding = 2) uniform highp usampler2D creative_luma_in;
uint creative_luma_at(int x, int y) { return texelFetch(creative_luma_in, ivec2(clamp(x, 0, int(cr.width) - 1), y), 0).r; }
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= cr.width || uint(g.y) >= cr.height) return;
    uint sum = creative_luma_at(g.x - 2, g.y) + 4u * creative_luma_at(g.x - 1, g.y) + 6u * creative_luma_at(g.x, g.y) +
               4u * creative_luma_at(g.x + 1, g.y) + creative_luma_at(g.x + 2, g.y);
    imageStore(creative_sums, g, uvec4(sum));
}
#endif

#ifdef TAVIK_KERNEL_creative_sharpen
layout(binding = 4) uniform highp usampler2D creative_luma_in;
layout(binding = 5) uniform highp usampler2D creative_sums_in;
uint creative_sums_at(int x, int y) { return texelFetch(creative_sums_in, ivec2(x, clamp(y, 0, int(cr.height) - 1)), 0).r; }
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= cr.width || uint(g.y) >= cr.height) return;
    uint blurred = (creative_sums_at(g.x, g.y - 2) + 4u * creative_sums_at(g.x, g.y - 1) + 6u * creative_sums_at(g.x, g.y) +
                    4u * creative_sums_at(g.x, g.y + 1) + creative_sums_at(g.x, g.y + 2) + 128u) >> 8u;
    float luma = float(texelFetch(creative_luma_in, g, 0).r);
    precise float amount = cr.sharpen * kCreativeNorm;
    precise float k = amount * (luma - float(blurred));
    uvec4 p = texelFetch(creative_input, g, 0);
    vec3 c;
    for (int ch = 0; ch < 3; ++ch) {
        precise float v = float(p[ch]) * kCreativeNorm + k;
        c[ch] = clamp(v, 0.0, 1.0);
    }
    imageStore(creative_output, g, uvec4(creative_finish(c), p.a));
}
#endif

// ---------------------------------------------------------------------------
