#if defined(TAVIK_KERNEL_tint) || defined(TAVIK_KERNEL_tint_lut16)
layout(std430, binding = 0) readonly buffer TintParams {
    uint slope_bits[6]; // per channel: low word, high word of the double
    uint black[3];
    uint amount_bits[2];
    uint rest_bits[2]; // 1 - amount
    uint width;
    uint height;
    uint row_r; // the fused table's rows (tint_lut16 only)
    uint row_g;
    uint row_b;
} tp;
layout(binding = 0) uniform usampler2D tint_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D tint_output;
#endif
#if defined(TAVIK_KERNEL_tint) || defined(TAVIK_KERNEL_tint_lut16) || defined(TAVIK_KERNEL_sharpen_display_tint_lut16)
// The luma's gradient from black to white, mixed with the pixel by the
// amount, each step rounded as the CPU's doubles are.
uvec4 tint_texel(uvec4 c) {
    uint luma = (19595u * c.r + 38470u * c.g + 7471u * c.b + 32768u) >> 16u;
    SoftDouble amount = sd_from_bits(tp.amount_bits[0], tp.amount_bits[1]);
    SoftDouble rest = sd_from_bits(tp.rest_bits[0], tp.rest_bits[1]);
    uvec3 o;
    for (int k = 0; k < 3; ++k) {
        SoftDouble slope = sd_from_bits(tp.slope_bits[2 * k], tp.slope_bits[2 * k + 1]);
        SoftDouble v = sd_add(sd_from_uint(tp.black[k]), sd_mul_uint(slope, luma));
        uint mapped = sd_at_least_65536(v) ? 65535u : min(sd_trunc(v), 65535u);
        o[k] = sd_trunc(sd_add(sd_mul_uint(amount, mapped), sd_mul_uint(rest, c[k])));
    }
    return uvec4(o, c.a);
}
#endif

#ifdef TAVIK_KERNEL_tint
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= tp.width || g.y >= tp.height) return;
    imageStore(tint_output, ivec2(g), tint_texel(texelFetch(tint_input, ivec2(g), 0)));
}
#endif

#if defined(TAVIK_KERNEL_tint_lut16) || defined(TAVIK_KERNEL_sharpen_display_tint_lut16)
layout(binding = 2) uniform usampler2D tint_table;
uint tint_lookup(uint c, uint row) {
    return texelFetch(tint_table, ivec2(c & 255u, (c >> 8u) + row), 0).r;
}
#endif
#ifdef TAVIK_KERNEL_tint_lut16
// A tint and the levels table after it, as one pass.
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= tp.width || g.y >= tp.height) return;
    uvec4 c = tint_texel(texelFetch(tint_input, ivec2(g), 0));
    imageStore(tint_output, ivec2(g),
               uvec4(tint_lookup(c.r, tp.row_r), tint_lookup(c.g, tp.row_g), tint_lookup(c.b, tp.row_b), c.a));
}
#endif

#ifdef TAVIK_KERNEL_sharpen_display_tint_lut16
// The display sharpen's texel, then the tint's, then the levels table.
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= sp.width || uint(g.y) >= sp.height) return;
    uvec4 c = tint_texel(sharpen_display_texel(g));
    imageStore(sharpen_output, g,
               uvec4(tint_lookup(c.r, tp.row_r), tint_lookup(c.g, tp.row_g), tint_lookup(c.b, tp.row_b), c.a));
}
#endif
