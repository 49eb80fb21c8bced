#ifdef TAVIK_KERNEL_timecode
layout(std430, binding = 0) readonly buffer TimecodeParams {
    int scale;
    int box_x;
    int box_y;
    int box_width;
    int box_height;
    int text_x;
    int text_y;
    int length;
    uint rows[56]; // seven glyph rows per character, four to a word
    uint width;
    uint height;
} tc;
layout(binding = 0) uniform usampler2D timecode_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D timecode_output;
uint glyph_row_bits(int index) {
    return (tc.rows[index / 4] >> uint(8 * (index % 4))) & 255u;
}
// The box darkens the picture under it by 160/255 of full alpha, then the
// glyphs' pixels become white, as the CPU draws them.
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= tc.width || uint(g.y) >= tc.height) return;
    uvec4 px = texelFetch(timecode_input, g, 0);
    if (g.x < tc.box_x || g.x >= tc.box_x + tc.box_width || g.y < tc.box_y || g.y >= tc.box_y + tc.box_height) {
        imageStore(timecode_output, g, px);
        return;
    }
    uint u = px.a * (65535u - 41120u);
    uint a_o = (u + 32767u) / 65535u + 41120u;
    uvec4 o;
    for (int k = 0; k < 3; ++k) {
        uint scaled = wide_divide(wide_sum(wide_product(u, px[k]), uvec2(32767u, 0u)), uvec2(65535u, 0u));
        o[k] = (a_o / 2u + scaled) / a_o;
    }
    o.a = a_o;
    bool text_row = g.y >= tc.text_y && g.y < tc.text_y + 7 * tc.scale;
    if (text_row && g.x >= tc.text_x) {
        int glyph_row = (g.y - tc.text_y) / tc.scale;
        int t = g.x - tc.text_x;
        int character = t / (6 * tc.scale);
        int column = t - character * 6 * tc.scale;
        if (character < tc.length && column < 5 * tc.scale &&
            ((glyph_row_bits(character * 7 + glyph_row) >> uint(4 - column / tc.scale)) & 1u) != 0u) {
            o = uvec4(65535u);
        }
    }
    imageStore(timecode_output, g, o);
}
#endif
