// ---------------------------------------------------------------------------
// Mosaic: each axis's blocks (start, end, centre sample) and pixel-to-block
// map come from the CPU's axis tables; a cell is the colour of its centre
// pixel or the rounded average of its pixels (sums in 64 bits).

#if defined(TAVIK_KERNEL_mosaic_tiles) || defined(TAVIK_KERNEL_mosaic_expand)
layout(std430, binding = 0) readonly buffer MosaicParams {
    uint blocks_x;
    uint blocks_y;
    uint sharp;
    uint width;
    uint height;
} mp;
#endif

#ifdef TAVIK_KERNEL_mosaic_tiles
layout(binding = 0) uniform usampler2D mosaic_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D mosaic_cells;
layout(binding = 2) uniform usampler2D mosaic_columns;
layout(binding = 3) uniform usampler2D mosaic_rows;
// (hi, lo) / d for a quotient below 2^32 and d below 2^31.
uint mosaic_divide(uint hi, uint lo, uint d) {
    uint r = 0u;
    uint q = 0u;
    for (int i = 63; i >= 0; --i) {
        uint bit = i >= 32 ? (hi >> uint(i - 32)) & 1u : (lo >> uint(i)) & 1u;
        r = (r << 1u) | bit;
        if (r >= d) {
            r -= d;
            if (i < 32) q |= 1u << uint(i);
        }
    }
    return q;
}
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= mp.blocks_x || g.y >= mp.blocks_y) return;
    uvec4 column = texelFetch(mosaic_columns, ivec2(g.x, 0), 0);
    uvec4 row = texelFetch(mosaic_rows, ivec2(g.y, 0), 0);
    if (column.y == 0u || row.y == 0u) return;
    if (mp.sharp != 0u) {
        imageStore(mosaic_cells, ivec2(g), texelFetch(mosaic_input, ivec2(column.z, row.z), 0));
        return;
    }
    uvec4 lo = uvec4(0u);
    uvec4 hi = uvec4(0u);
    for (uint y = row.x; y < row.y; ++y) {
        for (uint x = column.x; x < column.y; ++x) {
            uvec4 carry;
            lo = uaddCarry(lo, texelFetch(mosaic_input, ivec2(x, y), 0), carry);
            hi += carry;
        }
    }
    uint n = (row.y - row.x) * (column.y - column.x);
    uvec4 carry;
    lo = uaddCarry(lo, uvec4(n / 2u), carry);
    hi += carry;
    imageStore(mosaic_cells, ivec2(g),
               uvec4(mosaic_divide(hi.x, lo.x, n), mosaic_divide(hi.y, lo.y, n), mosaic_divide(hi.z, lo.z, n),
                     mosaic_divide(hi.w, lo.w, n)));
}
#endif

#ifdef TAVIK_KERNEL_mosaic_expand
layout(binding = 0) uniform usampler2D mosaic_cells;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D mosaic_output;
layout(binding = 2) uniform usampler2D mosaic_column_map;
layout(binding = 3) uniform usampler2D mosaic_row_map;
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= mp.width || g.y >= mp.height) return;
    uint bx = texelFetch(mosaic_column_map, ivec2(g.x, 0), 0).r;
    uint by = texelFetch(mosaic_row_map, ivec2(g.y, 0), 0).r;
    imageStore(mosaic_output, ivec2(g), texelFetch(mosaic_cells, ivec2(bx, by), 0));
}
#endif
