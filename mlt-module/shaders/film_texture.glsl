// Film texture: grain from a hash of the frame and the pixel index; the glow
// extracts the bright parts at a reduced size, blurs them with two box
// passes per axis and screens them back. Single precision throughout.

#if defined(TAVIK_KERNEL_film_grain) || defined(TAVIK_KERNEL_film_extract_light) || \
    defined(TAVIK_KERNEL_film_blur_axis) || defined(TAVIK_KERNEL_film_composite_light) || \
    defined(TAVIK_KERNEL_film_light_grain)
layout(std430, binding = 0) readonly buffer FilmParams {
    uint width;
    uint height;
    uint light_width;
    uint light_height;
    uint scale;
    uint radius;
    uint vertical;
    uint frame;
    float amount;
    float threshold; // x 65535
    uint pad0;
    uint pad1;
    uint grain_frame; // film_light_grain only
    float grain_amount;
} fm;
uint film_hash(uint v) {
    v ^= v >> 16u;
    v *= 0x7FEB352Du;
    v ^= v >> 15u;
    v *= 0x846CA68Bu;
    v ^= v >> 16u;
    return v;
}
uint film_sample16_(float v) {
    v = clamp(v, 0.0, 65535.0);
    float whole = floor(v);
    return uint(whole) + (v - whole >= 0.5 ? 1u : 0u);
}
uvec4 film_grain_texel(uvec4 c, ivec2 g, uint frame, float amount) {
    uint index = uint(g.y) * fm.width + uint(g.x);
    uint h = film_hash(film_hash(frame) ^ index);
    int noise = int(h & 65535u) + int(h >> 16u) - 65535;
    float offset = float(noise) * amount;
    for (int k = 0; k < 3; ++k) c[k] = film_sample16_(float(c[k]) + offset);
    return c;
}
#endif
#if defined(TAVIK_KERNEL_film_composite_light) || defined(TAVIK_KERNEL_film_light_grain)
layout(binding = 0) uniform usampler2D film_picture;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D film_output;
layout(binding = 2) uniform sampler2D film_light;
// The light bilinearly up-sampled to the pixel, screened over it.
uvec4 film_composite_texel(ivec2 g) {
    float inverse_scale = 1.0 / float(fm.scale);
    int last_x = int(fm.light_width) - 1;
    int last_y = int(fm.light_height) - 1;
    float gy = max((float(g.y) + 0.5) * inverse_scale - 0.5, 0.0);
    float gx = max((float(g.x) + 0.5) * inverse_scale - 0.5, 0.0);
    int y0 = min(int(gy), last_y);
    int y1 = min(y0 + 1, last_y);
    int x0 = min(int(gx), last_x);
    int x1 = min(x0 + 1, last_x);
    float fy = gy - float(int(gy));
    float fx = gx - float(int(gx));
    vec3 l00 = texelFetch(film_light, ivec2(x0, y0), 0).rgb;
    vec3 l10 = texelFetch(film_light, ivec2(x1, y0), 0).rgb;
    vec3 l01 = texelFetch(film_light, ivec2(x0, y1), 0).rgb;
    vec3 l11 = texelFetch(film_light, ivec2(x1, y1), 0).rgb;
    precise vec3 top = l00 + fx * (l10 - l00);
    precise vec3 bottom = l01 + fx * (l11 - l01);
    precise vec3 l = top + fy * (bottom - top);
    uvec4 c = texelFetch(film_picture, g, 0);
    for (int k = 0; k < 3; ++k) {
        float v = float(c[k]);
        precise float o = v + l[k] * fm.amount * (1.0 - v / 65535.0);
        c[k] = uint(clamp(floor(o + 0.5), 0.0, 65535.0));
    }
    return c;
}
#endif

#ifdef TAVIK_KERNEL_film_grain
layout(binding = 0) uniform usampler2D grain_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D grain_output;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= fm.width || uint(g.y) >= fm.height) return;
    imageStore(grain_output, g, film_grain_texel(texelFetch(grain_input, g, 0), g, fm.frame, fm.amount));
}
#endif

#ifdef TAVIK_KERNEL_film_extract_light
layout(binding = 0) uniform usampler2D extract_picture;
layout(binding = 1, rgba32f) writeonly uniform highp image2D extract_light;
// The mean of the light of the scale x scale pixels under one light texel.
void main() {
    ivec2 l = ivec2(gl_GlobalInvocationID.xy);
    if (uint(l.x) >= fm.light_width || uint(l.y) >= fm.light_height) return;
    int s = int(fm.scale);
    int y_end = min((l.y + 1) * s, int(fm.height));
    int x_end = min((l.x + 1) * s, int(fm.width));
    vec3 sum = vec3(0.0);
    int samples = 0;
    for (int y = l.y * s; y < y_end; ++y) {
        for (int x = l.x * s; x < x_end; ++x) {
            uvec4 p = texelFetch(extract_picture, ivec2(x, y), 0);
            float peak = float(max(max(p.r, p.g), p.b));
            float mask = clamp((peak - fm.threshold) / 6553.5, 0.0, 1.0);
            precise float weight = mask * float(p.a) / 65535.0;
            precise vec3 added = sum + vec3(p.rgb) * weight;
            sum = added;
            ++samples;
        }
    }
    imageStore(extract_light, l, vec4(sum / float(samples), 0.0));
}
#endif

#ifdef TAVIK_KERNEL_film_blur_axis
layout(binding = 0) uniform sampler2D blur_source;
layout(binding = 1, rgba32f) writeonly uniform highp image2D blur_target;
void main() {
    ivec2 l = ivec2(gl_GlobalInvocationID.xy);
    if (uint(l.x) >= fm.light_width || uint(l.y) >= fm.light_height) return;
    int r = int(fm.radius);
    ivec2 axis = fm.vertical != 0u ? ivec2(0, 1) : ivec2(1, 0);
    ivec2 last = ivec2(int(fm.light_width) - 1, int(fm.light_height) - 1);
    vec3 sum = vec3(0.0);
    for (int k = -r; k <= r; ++k) {
        sum += texelFetch(blur_source, clamp(l + axis * k, ivec2(0), last), 0).rgb;
    }
    imageStore(blur_target, l, vec4(sum * (1.0 / float(2 * r + 1)), 0.0));
}
#endif

#ifdef TAVIK_KERNEL_film_composite_light
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= fm.width || uint(g.y) >= fm.height) return;
    imageStore(film_output, g, film_composite_texel(g));
}
#endif

#ifdef TAVIK_KERNEL_film_light_grain
// A glow's composite and the grain that follows it, as one pass.
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= fm.width || uint(g.y) >= fm.height) return;
    imageStore(film_output, g, film_grain_texel(film_composite_texel(g), g, fm.grain_frame, fm.grain_amount));
}
#endif

#ifdef TAVIK_KERNEL_lens_flare
layout(std430, binding = 0) readonly buffer LensFlareParams {
    float flare_x;
    float flare_y;
    float ghost_x[4];
    float ghost_y[4];
    float pixel_x_scale;
    float pixel_y_scale;
    float brightness;
    int lens_type;
    int width;
    int height;
} lf;
layout(binding = 0) uniform usampler2D flare_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D flare_output;
// The CPU's polynomial e^-v, cut off at 12, times 2^-k.
float flare_falloff(float v) {
    if (!(v < 12.0)) return 0.0;
    precise float scaled = v * 1.442695;
    int k = int(scaled);
    precise float r = v - float(k) * 0.6931472;
    precise float p = 1.0 + r * (-1.0 + r * (0.5 + r * (-0.16666667 + r * (0.041666668 - 0.008333334 * r))));
    return p * uintBitsToFloat(uint(127 - k) << 23u);
}
#endif
#if defined(TAVIK_KERNEL_lens_flare) || defined(TAVIK_KERNEL_creative) || defined(TAVIK_KERNEL_creative_sharpen) || \
    defined(TAVIK_KERNEL_hsl_secondary) || defined(TAVIK_KERNEL_hsl_secondary_mask) || defined(TAVIK_KERNEL_hsl_secondary_apply)
// a / b rounded once, for b above 0.
float signed_rounded_quotient(float a, float b) {
    float q = rounded_quotient(abs(a), b);
    return a < 0.0 ? -q : q;
}
#endif
#ifdef TAVIK_KERNEL_lens_flare
float flare_ring(float d2, float radius, float width) {
    precise float over = d2 - radius * radius;
    precise float across = 2.0 * radius * width;
    precise float t = signed_rounded_quotient(over, across);
    return flare_falloff(t * t);
}
void flare_add(inout vec3 f, float weight, float fall, vec3 colour) {
    if (fall == 0.0) return;
    for (int k = 0; k < 3; ++k) {
        precise float term = colour[k] * weight * fall;
        precise float sum = f[k] + term;
        f[k] = sum;
    }
}
vec3 flare_emission(ivec2 g) {
    precise float px = (float(g.x) + 0.5) * lf.pixel_x_scale;
    precise float py = (float(g.y) + 0.5) * lf.pixel_y_scale;
    precise float dx = px - lf.flare_x;
    precise float dy = py - lf.flare_y;
    precise float r2 = dx * dx + dy * dy;
    float d2[4];
    for (int k = 0; k < 4; ++k) {
        precise float gx = px - lf.ghost_x[k];
        precise float gy = py - lf.ghost_y[k];
        precise float sum = gx * gx + gy * gy;
        d2[k] = sum;
    }
    vec3 f = vec3(0.0);
    float adx = abs(dx);
    float ady = abs(dy);
    if (lf.lens_type == 1) {
        flare_add(f, 0.3, flare_falloff(18.0 * r2), vec3(1.0, 0.42, 0.12));
        flare_add(f, 0.72, flare_falloff(180.0 * r2), vec3(1.0, 0.78, 0.42));
        flare_add(f, 1.15, flare_falloff(1500.0 * r2), vec3(1.0, 0.96, 0.84));
        flare_add(f, 0.2, flare_ring(r2, 0.105, 0.014), vec3(1.0, 0.55, 0.18));
        flare_add(f, 0.1, flare_falloff(38.0 * d2[0]), vec3(1.0, 0.28, 0.08));
        flare_add(f, 0.15, flare_ring(d2[1], 0.135, 0.02), vec3(0.3, 0.92, 0.52));
        flare_add(f, 0.12, flare_falloff(85.0 * d2[2]), vec3(0.28, 0.42, 1.0));
    } else if (lf.lens_type == 2) {
        flare_add(f, 0.24, flare_falloff(75.0 * r2), vec3(0.28, 0.55, 1.0));
        flare_add(f, 0.86, flare_falloff(620.0 * r2), vec3(0.72, 0.86, 1.0));
        flare_add(f, 1.35, flare_falloff(3200.0 * r2), vec3(1.0, 1.0, 1.0));
        flare_add(f, 0.24, flare_ring(r2, 0.055, 0.006), vec3(0.3, 0.64, 1.0));
        flare_add(f, 0.16, flare_ring(d2[0], 0.04, 0.005), vec3(0.25, 0.72, 1.0));
        flare_add(f, 0.13, flare_falloff(430.0 * d2[1]), vec3(0.9, 0.18, 0.12));
        flare_add(f, 0.11, flare_ring(d2[2], 0.06, 0.007), vec3(0.46, 0.28, 1.0));
    } else {
        flare_add(f, 0.27, flare_falloff(34.0 * r2), vec3(1.0, 0.55, 0.18));
        flare_add(f, 0.68, flare_falloff(300.0 * r2), vec3(1.0, 0.82, 0.48));
        flare_add(f, 1.25, flare_falloff(2200.0 * r2), vec3(1.0, 0.98, 0.88));
        precise float diagonal = abs(dx - dy);
        precise float antidiagonal = abs(dx + dy);
        precise float manhattan = adx + ady;
        precise float streaks = 0.18 * flare_falloff(150.0 * ady) * flare_falloff(3.2 * adx) +
                                0.12 * flare_falloff(190.0 * adx) * flare_falloff(4.0 * ady) +
                                0.07 * (flare_falloff(120.0 * diagonal) + flare_falloff(120.0 * antidiagonal)) *
                                    flare_falloff(4.4 * manhattan);
        flare_add(f, 1.0, streaks, vec3(1.0, 0.82, 0.5));
        flare_add(f, 0.13, flare_falloff(480.0 * d2[0]), vec3(0.18, 0.62, 1.0));
        flare_add(f, 0.1, flare_falloff(95.0 * d2[1]), vec3(0.16, 0.85, 0.5));
        flare_add(f, 0.11, flare_ring(d2[1], 0.07, 0.01), vec3(0.2, 1.0, 0.56));
        flare_add(f, 0.11, flare_falloff(210.0 * d2[2]), vec3(0.95, 0.18, 0.1));
        flare_add(f, 0.1, flare_ring(d2[3], 0.105, 0.012), vec3(0.22, 0.4, 1.0));
    }
    return f;
}
float flare_unit(float v) { return v > 0.0 ? min(v, 1.0) : 0.0; }
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (g.x >= lf.width || g.y >= lf.height) return;
    uvec4 px = texelFetch(flare_input, g, 0);
    vec3 e = flare_emission(g);
    vec3 f;
    for (int k = 0; k < 3; ++k) {
        precise float gained = e[k] * lf.brightness;
        f[k] = flare_unit(gained);
    }
    float a = max(max(f[0], f[1]), f[2]);
    if (!(a > 0.0)) {
        imageStore(flare_output, g, px);
        return;
    }
    float a_s = rounded_quotient(float(px.a), 65535.0);
    precise float a_o = a + a_s * (1.0 - a);
    uvec4 o;
    for (int k = 0; k < 3; ++k) {
        float c = rounded_quotient(float(px[k]), 65535.0);
        precise float over = f[k] + c * a_s * (1.0 - f[k]);
        precise float v = clamp(rounded_quotient(over, a_o), 0.0, 1.0) * 65535.0 + 0.5;
        o[k] = uint(v);
    }
    precise float alpha = clamp(a_o, 0.0, 1.0) * 65535.0 + 0.5;
    o.a = uint(alpha);
    imageStore(flare_output, g, o);
}
#endif

// ---------------------------------------------------------------------------
