// ---------------------------------------------------------------------------
// 16-bit lookup tables: a channel code c of channel k becomes the table
// texel at column c mod 256, row c / 256 + the row offset of k.

#ifdef TAVIK_KERNEL_lut16
layout(std430, binding = 0) readonly buffer Lut16Params {
    uint width;
    uint height;
    uint row_r;
    uint row_g;
    uint row_b;
} lp;
layout(binding = 0) uniform usampler2D lut_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D lut_output;
layout(binding = 2) uniform usampler2D lut_table;
uint lut_lookup(uint c, uint row) {
    return texelFetch(lut_table, ivec2(c & 255u, (c >> 8u) + row), 0).r;
}
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= lp.width || g.y >= lp.height) return;
    uvec4 c = texelFetch(lut_input, ivec2(g), 0);
    imageStore(lut_output, ivec2(g),
               uvec4(lut_lookup(c.r, lp.row_r), lut_lookup(c.g, lp.row_g), lut_lookup(c.b, lp.row_b), c.a));
}
#endif
