// Layer composite: one layer over the canvas per dispatch, in track order.
// The layer point of an output pixel is linear in the pixel centre; its
// coefficients, the crop edges and the mask centres arrive as float pairs
// (about double precision), colours are interpolated in code units.

#if defined(TAVIK_KERNEL_layer_composite) || defined(TAVIK_KERNEL_layer_composite_rgba8)
// Lengths in reference pixels, each a float pair: the centre; the radii
// and the smaller radius (ellipse) or the half sizes (rectangle).
struct LayerMask {
    uint shape;
    uint inverted;
    uint blend;
    uint first_edge;
    uint edge_count;
    float opacity;
    float feather;
    float expansion[2];
    float centre_x[2];
    float centre_y[2];
    float c[2];
    float d[2];
    float e[2];
    float unused;
};
layout(std430, binding = 0) readonly buffer LayerParams {
    float u0[2];
    float ux[2];
    float uy[2];
    float v0[2];
    float vx[2];
    float vy[2];
    float crop_left[2];
    float crop_top[2];
    float crop_right[2];
    float crop_bottom[2];
    float opacity;
    float reference_width;
    float reference_height;
    float unused_float;
    uint width;
    uint height;
    uint foreground_width;
    uint foreground_height;
    uint foreground_scale;
    uint background_scale;
    uint blend_mode;
    uint mask_count;
    uint identity;
    uint black_background;
    uint unused_words[2];
    LayerMask masks[16];
} lp;
layout(binding = 0) uniform usampler2D layer_background;
#ifdef TAVIK_KERNEL_layer_composite_rgba8
layout(binding = 1, rgba8ui) writeonly uniform uimage2D layer_output;
#else
layout(binding = 1, rgba16ui) writeonly uniform uimage2D layer_output;
#endif
layout(binding = 2) uniform usampler2D layer_foreground;
// Three texels per polygon edge: A in reference pixels (pairs); B - A, the
// squared length (at least 1e-12) and yB; xA, yA, xB - xA and the rise (0
// when at most 1e-6) in fractions.
layout(binding = 3) uniform sampler2D layer_edges;

vec2 layer_pair(float v[2]) { return vec2(v[0], v[1]); }
// a + b x n for a whole n, as a pair.
vec2 layer_linear(vec2 a, vec2 b, float n) { return pair_sum(a, pair_product(b, vec2(n, 0.0))); }
// The sign of a - b (pairs normalised by pair_sum carry it in the high part).
float layer_compare(vec2 a, vec2 b) { return pair_sum(a, -b).x; }
float layer_float(vec2 v) {
    precise float f = v.x + v.y;
    return f;
}
// The CPU's axis step: the two texel indices and the weight of the second.
void layer_axis(vec2 coordinate, uint size, out int i0, out int i1, out float t) {
    vec2 fc = pair_sum(pair_product(coordinate, vec2(float(size), 0.0)), vec2(-0.5, 0.0));
    float fl = floor(fc.x);
    if (fl == fc.x && fc.y < 0.0) fl -= 1.0;
    precise float fraction = (fc.x - fl) + fc.y;
    t = clamp(fraction, 0.0, 1.0);
    float last = float(size) - 1.0;
    i0 = int(clamp(fl, 0.0, last));
    i1 = int(clamp(fl + 1.0, 0.0, last));
}
vec4 layer_texel(int x, int y) { return vec4(texelFetch(layer_foreground, ivec2(x, y), 0) * lp.foreground_scale); }
vec4 layer_lerp(vec4 a, vec4 b, float t) {
    precise vec4 r = a + t * (b - a);
    return r;
}
float layer_smoothstep(float x) {
    float t = clamp(x, 0.0, 1.0);
    precise float r = t * t * (3.0 - 2.0 * t);
    return r;
}
float layer_polygon_distance(LayerMask m, vec2 px, vec2 py, float u, float v) {
    float minimum = 1e30;
    int crossings = 0;
    for (uint k = 0u; k < m.edge_count; ++k) {
        int base = int((m.first_edge + k) * 3u);
        vec4 t0 = texelFetch(layer_edges, ivec2(base, 0), 0);
        vec4 t1 = texelFetch(layer_edges, ivec2(base + 1, 0), 0);
        vec4 t2 = texelFetch(layer_edges, ivec2(base + 2, 0), 0);
        float rx = layer_float(pair_sum(px, -t0.xy));
        float ry = layer_float(pair_sum(py, -t0.zw));
        precise float along = clamp((rx * t1.x + ry * t1.y) / t1.z, 0.0, 1.0);
        precise float dx = rx - t1.x * along;
        precise float dy = ry - t1.y * along;
        precise float d2 = dx * dx + dy * dy;
        minimum = min(minimum, d2);
        precise float cut = t2.x + (v - t2.y) * t2.z / t2.w;
        if (((t2.y > v) != (t1.w > v)) && t2.w != 0.0 && u < cut) ++crossings;
    }
    float distance = sqrt(minimum);
    return (crossings % 2 == 1) ? -distance : distance;
}
vec2 layer_sqrt(vec2 a) {
    float s = sqrt(max(a.x, 0.0));
    if (s == 0.0) return vec2(0.0);
    vec2 rest = pair_sum(a, -pair_product(vec2(s, 0.0), vec2(s, 0.0)));
    precise float correction = (rest.x + rest.y) / (2.0 * s);
    float h;
    float l;
    exact_sum(s, correction, h, l);
    return vec2(h, l);
}
vec2 layer_abs(vec2 a) { return a.x < 0.0 ? -a : a; }
vec2 layer_max(vec2 a, vec2 b) { return layer_compare(a, b) >= 0.0 ? a : b; }
vec2 layer_min(vec2 a, vec2 b) { return layer_compare(a, b) <= 0.0 ? a : b; }
// Signed distances of ellipses and rectangles in float pairs, as the CPU's
// doubles; polygons in single precision from pair differences.
float layer_mask_coverage(LayerMask m, vec2 u, vec2 v) {
    vec2 px = pair_product(u, vec2(lp.reference_width, 0.0));
    vec2 py = pair_product(v, vec2(lp.reference_height, 0.0));
    vec2 dx = pair_sum(px, -layer_pair(m.centre_x));
    vec2 dy = pair_sum(py, -layer_pair(m.centre_y));
    vec2 distance = vec2(1e9, 0.0);
    if (m.shape == 0u) {
        vec2 qx = pair_quotient(dx, layer_pair(m.c));
        vec2 qy = pair_quotient(dy, layer_pair(m.d));
        vec2 radius = layer_sqrt(pair_sum(pair_product(qx, qx), pair_product(qy, qy)));
        distance = pair_product(layer_pair(m.e), pair_sum(radius, vec2(-1.0, 0.0)));
    } else if (m.shape == 1u) {
        vec2 qx = pair_sum(layer_abs(dx), -layer_pair(m.c));
        vec2 qy = pair_sum(layer_abs(dy), -layer_pair(m.d));
        vec2 ox = layer_max(qx, vec2(0.0));
        vec2 oy = layer_max(qy, vec2(0.0));
        distance = pair_sum(layer_min(layer_max(qx, qy), vec2(0.0)),
                            layer_sqrt(pair_sum(pair_product(ox, ox), pair_product(oy, oy))));
    } else if (m.shape == 2u) {
        distance = vec2(layer_polygon_distance(m, px, py, layer_float(u), layer_float(v)), 0.0);
    }
    vec2 s = pair_sum(distance, -layer_pair(m.expansion));
    precise float coverage = m.feather <= 0.0 ? (s.x <= 0.0 ? 1.0 : 0.0)
                                              : layer_smoothstep((0.5 * m.feather - layer_float(s)) / m.feather);
    if (m.inverted != 0u) coverage = 1.0 - coverage;
    return clamp(coverage * m.opacity, 0.0, 1.0);
}
float layer_masked_alpha(float alpha, vec2 u, vec2 v) {
    float first = layer_mask_coverage(lp.masks[0], u, v);
    precise float acc = lp.masks[0].blend == 1u ? max(alpha - first, 0.0) : alpha * first;
    for (uint i = 1u; i < lp.mask_count; ++i) {
        float c = layer_mask_coverage(lp.masks[i], u, v);
        if (lp.masks[i].blend == 1u) acc = max(acc - c, 0.0);
        else if (lp.masks[i].blend == 2u) acc = acc * c;
        else acc = min(acc + c, 1.0);
    }
    return acc;
}
vec3 blend_codes(uint mode, vec3 b, vec3 s);
void layer_store(ivec2 g, uvec4 c) {
#ifdef TAVIK_KERNEL_layer_composite_rgba8
    imageStore(layer_output, g, (c + 128u) / 257u);
#else
    imageStore(layer_output, g, c);
#endif
}
uint layer_code(float v) { return uint(floor(clamp(v, 0.0, 65535.0) + 0.5)); }
void layer_composite_main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= lp.width || uint(g.y) >= lp.height) return;
    if (lp.identity != 0u) {
        uvec4 f = texelFetch(layer_foreground, g, 0) * lp.foreground_scale;
        if (f.a == 65535u) {
            layer_store(g, f);
            return;
        }
    }
    uvec4 back_texel = lp.black_background == 1u ? uvec4(0u, 0u, 0u, 65535u)
                     : lp.black_background == 2u ? uvec4(0u)
                                                 : texelFetch(layer_background, g, 0) * lp.background_scale;
    float cx = float(g.x) + 0.5;
    float cy = float(g.y) + 0.5;
    vec2 u = layer_linear(layer_linear(layer_pair(lp.u0), layer_pair(lp.ux), cx), layer_pair(lp.uy), cy);
    vec2 v = layer_linear(layer_linear(layer_pair(lp.v0), layer_pair(lp.vx), cx), layer_pair(lp.vy), cy);
    if (layer_compare(u, layer_pair(lp.crop_left)) < 0.0 || layer_compare(u, layer_pair(lp.crop_right)) > 0.0 ||
        layer_compare(v, layer_pair(lp.crop_top)) < 0.0 || layer_compare(v, layer_pair(lp.crop_bottom)) > 0.0) {
        layer_store(g, back_texel);
        return;
    }
    int x0, x1, y0, y1;
    float tx, ty;
    layer_axis(u, lp.foreground_width, x0, x1, tx);
    layer_axis(v, lp.foreground_height, y0, y1, ty);
    vec4 top = layer_lerp(layer_texel(x0, y0), layer_texel(x1, y0), tx);
    vec4 bottom = layer_lerp(layer_texel(x0, y1), layer_texel(x1, y1), tx);
    vec4 sample_codes = layer_lerp(top, bottom, ty);
    precise float alpha = sample_codes.a / 65535.0;
    if (lp.mask_count != 0u) alpha = layer_masked_alpha(alpha, u, v);
    alpha = clamp(alpha * lp.opacity, 0.0, 1.0);
    vec4 back = vec4(back_texel);
    vec3 source = lp.blend_mode != 0u ? blend_codes(lp.blend_mode, back.rgb, sample_codes.rgb) : sample_codes.rgb;
    precise vec3 colour = back.rgb + alpha * (source - back.rgb);
    precise float coverage = alpha * 65535.0 + (1.0 - alpha) * back.a;
    layer_store(g, uvec4(layer_code(colour.r), layer_code(colour.g), layer_code(colour.b), layer_code(coverage)));
}
#endif
#ifdef TAVIK_KERNEL_layer_composite
void main() { layer_composite_main(); }
#endif
#ifdef TAVIK_KERNEL_layer_composite_rgba8
void main() { layer_composite_main(); }
#endif

// Native YUV layers to 8-bit RGBA, point-sampled in integer arithmetic:
// 4:2:0 planes (format 1) or packed YUYV rows (format 2).
#ifdef TAVIK_KERNEL_ingest_yuv
layout(std430, binding = 0) readonly buffer IngestParams {
    uint width;
    uint height;
    uint format;
    uint full_range;
} ip;
layout(binding = 0) uniform usampler2D ingest_luma;
layout(binding = 1) uniform usampler2D ingest_u;
layout(binding = 2) uniform usampler2D ingest_v;
layout(binding = 3, rgba8ui) writeonly uniform uimage2D ingest_output;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= ip.width || uint(g.y) >= ip.height) return;
    uint Y;
    uint U;
    uint V;
    if (ip.format == 2u) {
        int pair = (g.x / 2) * 4;
        Y = texelFetch(ingest_luma, ivec2(2 * g.x, g.y), 0).r;
        U = texelFetch(ingest_luma, ivec2(pair + 1, g.y), 0).r;
        V = texelFetch(ingest_luma, ivec2(pair + 3, g.y), 0).r;
    } else {
        Y = texelFetch(ingest_luma, g, 0).r;
        U = texelFetch(ingest_u, g / 2, 0).r;
        V = texelFetch(ingest_v, g / 2, 0).r;
    }
    uint u = U - 128u;
    uint v = V - 128u;
    bool full = ip.full_range != 0u;
    uint base = full ? Y * 4194304u + 2097152u : (Y * 512u - 8192u) * 9539u + 2097152u;
    uvec4 k = full ? uvec4(12901u, 1534u, 3835u, 15201u) : uvec4(14686u, 1747u, 4366u, 17305u);
    ivec3 rgb = ivec3(int(base + v * 512u * k.x), int(base - u * 512u * k.y - v * 512u * k.z),
                      int(base + u * 512u * k.w)) >> 22;
    imageStore(ingest_output, g, uvec4(uvec3(clamp(rgb, 0, 255)), 255u));
}
#endif

// ---------------------------------------------------------------------------
