// The module's compute kernels for OpenGL ES 3.2. The text is compiled once
// per kernel after "#version 320 es" and a line defining TAVIK_KERNEL_<name>,
// which selects that kernel's main. Pictures are RGBA16UI textures holding
// the same codes as MLT rgba64 pixels. Inputs are read through texture units
// (texelFetch), outputs written through image units, both at the index of
// the dispatch's texture list. Parameters are one std430 block at binding 0
// laid out like the C struct of the same name. The CPU kernels are the
// reference: floating-point results are marked precise so that no a * b + c
// is fused into one rounding.

precision highp float;
precision highp int;
precision highp usampler2D;
precision highp sampler2D;
precision highp uimage2D;

layout(local_size_x = 8, local_size_y = 8) in;

// ---------------------------------------------------------------------------
// Transfer: texel codes copied into a buffer of 32-bit words, row after row
// (rows padded to whole words), which the CPU then maps.

#if defined(TAVIK_KERNEL_copy_r8ui) || defined(TAVIK_KERNEL_copy_r16ui) || defined(TAVIK_KERNEL_copy_r32ui) || \
    defined(TAVIK_KERNEL_copy_r32f) || defined(TAVIK_KERNEL_copy_rgba8ui) || defined(TAVIK_KERNEL_copy_rgba16ui) || \
    defined(TAVIK_KERNEL_copy_rgba16f) || defined(TAVIK_KERNEL_copy_rgba32ui) || defined(TAVIK_KERNEL_copy_rgba32f)
layout(std430, binding = 0) readonly buffer CopyParams {
    uint width;
    uint height;
    uint row_words;
} cp;
layout(std430, binding = 1) writeonly buffer CopyOut {
    uint words[];
} co;
#endif

#if defined(TAVIK_KERNEL_copy_r32f) || defined(TAVIK_KERNEL_copy_rgba16f) || defined(TAVIK_KERNEL_copy_rgba32f)
layout(binding = 0) uniform sampler2D copy_source_f;
#elif defined(TAVIK_KERNEL_copy_r8ui) || defined(TAVIK_KERNEL_copy_r16ui) || defined(TAVIK_KERNEL_copy_r32ui) || \
    defined(TAVIK_KERNEL_copy_rgba8ui) || defined(TAVIK_KERNEL_copy_rgba16ui) || defined(TAVIK_KERNEL_copy_rgba32ui)
layout(binding = 0) uniform usampler2D copy_source;
#endif

#ifdef TAVIK_KERNEL_copy_r8ui
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x * 4u >= cp.width || g.y >= cp.height) return;
    uint word = 0u;
    for (uint i = 0u; i < 4u; ++i) {
        uint x = g.x * 4u + i;
        if (x < cp.width) word |= (texelFetch(copy_source, ivec2(x, g.y), 0).r & 0xffu) << (8u * i);
    }
    co.words[g.y * cp.row_words + g.x] = word;
}
#endif

#ifdef TAVIK_KERNEL_copy_r16ui
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x * 2u >= cp.width || g.y >= cp.height) return;
    uint word = texelFetch(copy_source, ivec2(g.x * 2u, g.y), 0).r & 0xffffu;
    if (g.x * 2u + 1u < cp.width) word |= (texelFetch(copy_source, ivec2(g.x * 2u + 1u, g.y), 0).r & 0xffffu) << 16u;
    co.words[g.y * cp.row_words + g.x] = word;
}
#endif

#ifdef TAVIK_KERNEL_copy_r32ui
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= cp.width || g.y >= cp.height) return;
    co.words[g.y * cp.row_words + g.x] = texelFetch(copy_source, ivec2(g), 0).r;
}
#endif

#ifdef TAVIK_KERNEL_copy_r32f
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= cp.width || g.y >= cp.height) return;
    co.words[g.y * cp.row_words + g.x] = floatBitsToUint(texelFetch(copy_source_f, ivec2(g), 0).r);
}
#endif

#ifdef TAVIK_KERNEL_copy_rgba8ui
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= cp.width || g.y >= cp.height) return;
    uvec4 t = texelFetch(copy_source, ivec2(g), 0) & 0xffu;
    co.words[g.y * cp.row_words + g.x] = t.r | (t.g << 8u) | (t.b << 16u) | (t.a << 24u);
}
#endif

#ifdef TAVIK_KERNEL_copy_rgba16ui
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= cp.width || g.y >= cp.height) return;
    uvec4 t = texelFetch(copy_source, ivec2(g), 0) & 0xffffu;
    uint at = g.y * cp.row_words + g.x * 2u;
    co.words[at] = t.r | (t.g << 16u);
    co.words[at + 1u] = t.b | (t.a << 16u);
}
#endif

#ifdef TAVIK_KERNEL_copy_rgba16f
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= cp.width || g.y >= cp.height) return;
    vec4 t = texelFetch(copy_source_f, ivec2(g), 0);
    uint at = g.y * cp.row_words + g.x * 2u;
    co.words[at] = packHalf2x16(t.rg);
    co.words[at + 1u] = packHalf2x16(t.ba);
}
#endif

#ifdef TAVIK_KERNEL_copy_rgba32ui
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= cp.width || g.y >= cp.height) return;
    uvec4 t = texelFetch(copy_source, ivec2(g), 0);
    uint at = g.y * cp.row_words + g.x * 4u;
    co.words[at] = t.r;
    co.words[at + 1u] = t.g;
    co.words[at + 2u] = t.b;
    co.words[at + 3u] = t.a;
}
#endif

#ifdef TAVIK_KERNEL_copy_rgba32f
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= cp.width || g.y >= cp.height) return;
    uvec4 t = floatBitsToUint(texelFetch(copy_source_f, ivec2(g), 0));
    uint at = g.y * cp.row_words + g.x * 4u;
    co.words[at] = t.r;
    co.words[at + 1u] = t.g;
    co.words[at + 2u] = t.b;
    co.words[at + 3u] = t.a;
}
#endif

// ---------------------------------------------------------------------------
// Plan sources and results.

#ifdef TAVIK_KERNEL_plan_rgba8
layout(std430, binding = 0) readonly buffer PlanSize {
    uint width;
    uint height;
} ps;
layout(binding = 0) uniform usampler2D plan_input;
layout(binding = 1, rgba8ui) writeonly uniform uimage2D plan_output;
// Two horizontally adjacent pixels per thread; (c + 128) / 257 as the CPU does.
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x * 2u >= ps.width || g.y >= ps.height) return;
    for (uint i = 0u; i < 2u; ++i) {
        uint x = g.x * 2u + i;
        if (x >= ps.width) break;
        uvec4 c = texelFetch(plan_input, ivec2(x, g.y), 0);
        imageStore(plan_output, ivec2(x, g.y), (c + 128u) / 257u);
    }
}
#endif

#ifdef TAVIK_KERNEL_rgba16_to_rgba8
layout(std430, binding = 0) readonly buffer Size {
    uint width;
    uint height;
} sz;
layout(binding = 0) uniform usampler2D narrow_input;
layout(binding = 1, rgba8ui) writeonly uniform uimage2D narrow_output;
// The scaler's rgba64 to rgba conversion through limited-range YUV, in
// integer arithmetic with arithmetic right shifts.
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= sz.width || g.y >= sz.height) return;
    ivec4 c = ivec4(texelFetch(narrow_input, ivec2(g), 0));
    int y = ((8414 * c.r + 16519 * c.g + 3208 * c.b + 8193 * 16384) >> 15) >> 1;
    int u = ((-4865 * c.r - 9528 * c.g + 14392 * c.b + 65537 * 16384) >> 15) >> 1;
    int v = ((14392 * c.r - 12061 * c.g - 2332 * c.b + 65537 * 16384) >> 15) >> 1;
    y = (4 * y - 8192) * 9539 + (1 << 21);
    u = 4 * (u - 16384);
    v = 4 * (v - 16384);
    ivec4 o = ivec4((y + 13075 * v) >> 22, (y - 6660 * v - 3209 * u) >> 22, (y + 16525 * u) >> 22, (c.a + 128) >> 8);
    imageStore(narrow_output, ivec2(g), uvec4(clamp(o, 0, 255)));
}
#endif

#if defined(TAVIK_KERNEL_yuv420p_rgba64) || defined(TAVIK_KERNEL_nv12_rgba64)
layout(std430, binding = 0) readonly buffer Yuv420pParams {
    int y_offset;
    int y_coeff;
    int v2r;
    int v2g;
    int u2g;
    int u2b;
    uint width;
    uint height;
} yp;
// 32-bit unsigned arithmetic with wrap-around, then an arithmetic shift:
// the scaler's 4:2:0 to 16-bit RGB with point-sampled chroma.
uvec4 yuv_texel(uint Y, uint Cb, uint Cr) {
    uint u = Cb * 512u - 65536u;
    uint v = Cr * 512u - 65536u;
    uint y = (Y * 512u - uint(yp.y_offset)) * uint(yp.y_coeff) + 8192u - (1u << 29);
    uint r = v * uint(yp.v2r) + y;
    uint gr = v * uint(yp.v2g) + u * uint(yp.u2g) + y;
    uint b = u * uint(yp.u2b) + y;
    ivec3 o = (ivec3(int(r), int(gr), int(b)) >> 14) + 32768;
    return uvec4(uvec3(clamp(o, 0, 65535)), 65535u);
}
#endif
#ifdef TAVIK_KERNEL_yuv420p_rgba64
layout(binding = 0) uniform usampler2D plane_y;
layout(binding = 1) uniform usampler2D plane_u;
layout(binding = 2) uniform usampler2D plane_v;
layout(binding = 3, rgba16ui) writeonly uniform uimage2D yuv_output;
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= yp.width || g.y >= yp.height) return;
    uint Y = texelFetch(plane_y, ivec2(g), 0).r;
    uint Cb = texelFetch(plane_u, ivec2(g / 2u), 0).r;
    uint Cr = texelFetch(plane_v, ivec2(g / 2u), 0).r;
    imageStore(yuv_output, ivec2(g), yuv_texel(Y, Cb, Cr));
}
#endif
#ifdef TAVIK_KERNEL_nv12_rgba64
// The chroma plane's Cb, Cr pairs as one R8UI row of the picture's width.
layout(binding = 0) uniform usampler2D plane_luma;
layout(binding = 1) uniform usampler2D plane_chroma;
layout(binding = 2, rgba16ui) writeonly uniform uimage2D nv12_output;
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= yp.width || g.y >= yp.height) return;
    uint Y = texelFetch(plane_luma, ivec2(g), 0).r;
    ivec2 pair = ivec2((g.x / 2u) * 2u, g.y / 2u);
    uint Cb = texelFetch(plane_chroma, pair, 0).r;
    uint Cr = texelFetch(plane_chroma, pair + ivec2(1, 0), 0).r;
    imageStore(nv12_output, ivec2(g), yuv_texel(Y, Cb, Cr));
}
#endif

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

// ---------------------------------------------------------------------------
// Effects.

#ifdef TAVIK_KERNEL_posterize
layout(std430, binding = 0) readonly buffer PosterizeParams {
    uint intervals;
    uint width;
    uint height;
} pp;
layout(binding = 0) uniform usampler2D posterize_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D posterize_output;
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= pp.width || g.y >= pp.height) return;
    uvec4 c = texelFetch(posterize_input, ivec2(g), 0);
    uvec3 bucket = (c.rgb * pp.intervals + 32767u) / 65535u;
    uvec3 o = (bucket * 65535u + pp.intervals / 2u) / pp.intervals;
    imageStore(posterize_output, ivec2(g), uvec4(o, c.a));
}
#endif

#ifdef TAVIK_KERNEL_orientation
layout(std430, binding = 0) readonly buffer OrientationParams {
    uint rotation;
    uint flip;
    uint width;
    uint height;
} op;
layout(binding = 0) uniform usampler2D orientation_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D orientation_output;
// Output pixel to source pixel; the source size is the input texture's.
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= op.width || g.y >= op.height) return;
    ivec2 source = textureSize(orientation_input, 0);
    int xf = op.flip != 0u ? int(op.width) - 1 - int(g.x) : int(g.x);
    int y = int(g.y);
    ivec2 at = ivec2(xf, y);
    if (op.rotation == 90u) {
        at = ivec2(y, source.y - 1 - xf);
    } else if (op.rotation == 180u) {
        at = ivec2(source.x - 1 - xf, source.y - 1 - y);
    } else if (op.rotation == 270u) {
        at = ivec2(source.x - 1 - y, xf);
    }
    imageStore(orientation_output, ivec2(g), texelFetch(orientation_input, at, 0));
}
#endif

#ifdef TAVIK_KERNEL_block_dissolve
layout(std430, binding = 0) readonly buffer BlockDissolveParams {
    uint block_width;
    uint block_height;
    uint threshold_lo;
    uint threshold_hi;
    uint width;
    uint height;
} bp;
layout(binding = 0) uniform usampler2D dissolve_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D dissolve_output;
// The block's hash as the CPU computes it, in 32-bit words.
uint dissolve_hash(uint column_block, uint row_block) {
    uint h = (column_block * 2654435769u) ^ (row_block * 2246822507u) ^ 3266489909u;
    h ^= h >> 16u;
    h *= 2146121005u;
    h ^= h >> 15u;
    h *= 2221713035u;
    h ^= h >> 16u;
    return h;
}
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= bp.width || g.y >= bp.height) return;
    uvec4 c = texelFetch(dissolve_input, ivec2(g), 0);
    if (bp.threshold_hi != 0u || dissolve_hash(g.x / bp.block_width, g.y / bp.block_height) < bp.threshold_lo) {
        c.a = 0u;
    }
    imageStore(dissolve_output, ivec2(g), c);
}
#endif

#ifdef TAVIK_KERNEL_rgb_curves
layout(std430, binding = 0) readonly buffer RgbCurvesParams {
    uint width;
    uint height;
} rc;
layout(binding = 0) uniform usampler2D curves_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D curves_output;
layout(binding = 2) uniform usampler2D curves_table;
// Entry v is texel (v & 255, v >> 8); its channels are the three curves.
uvec4 curves_entry(uint v) {
    return texelFetch(curves_table, ivec2(v & 255u, v >> 8u), 0);
}
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= rc.width || g.y >= rc.height) return;
    uvec4 c = texelFetch(curves_input, ivec2(g), 0);
    imageStore(curves_output, ivec2(g), uvec4(curves_entry(c.r).r, curves_entry(c.g).g, curves_entry(c.b).b, c.a));
}
#endif

// ---------------------------------------------------------------------------
// Sharpen: an unsharp mask over the 5 x 5 binomial blur, in integers as the
// CPU workers compute it (positions clamped into the picture).

// A display sharpen, a tint and a levels table as one pass: one block holds
// both effects' parameters, read through the names their kernels use.
#ifdef TAVIK_KERNEL_sharpen_display_tint_lut16
struct SharpenFields {
    uint weight_r;
    uint weight_g;
    uint weight_b;
    int amount_q16_;
    uint width;
    uint height;
};
struct TintLut16Fields {
    uint slope_bits[6];
    uint black[3];
    uint amount_bits[2];
    uint rest_bits[2];
    uint width;
    uint height;
    uint row_r;
    uint row_g;
    uint row_b;
};
layout(std430, binding = 0) readonly buffer SharpenTintLut16Params {
    SharpenFields sharpen;
    TintLut16Fields tint;
} stl;
#define sp stl.sharpen
#define tp stl.tint
#endif

#if defined(TAVIK_KERNEL_sharpen_linear) || defined(TAVIK_KERNEL_sharpen_display)
layout(std430, binding = 0) readonly buffer SharpenParams {
    uint weight_r;
    uint weight_g;
    uint weight_b;
    int amount_q16_;
    uint width;
    uint height;
} sp;
#endif
#if defined(TAVIK_KERNEL_sharpen_linear) || defined(TAVIK_KERNEL_sharpen_display) || \
    defined(TAVIK_KERNEL_sharpen_display_tint_lut16)
layout(binding = 0) uniform usampler2D sharpen_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D sharpen_output;
const int sharpen_taps[5] = int[5](1, 4, 6, 4, 1);
ivec2 sharpen_at(ivec2 g, int dx, int dy) {
    return clamp(g + ivec2(dx, dy), ivec2(0), ivec2(int(sp.width) - 1, int(sp.height) - 1));
}
// value + ((amount_q16 * (value - blur)) >> 16), the product in 64 bits.
int sharpen_step(int value, int blur, int max_value) {
    int high;
    int low;
    imulExtended(sp.amount_q16_, value - blur, high, low);
    int shifted = (high << 16) | int(uint(low) >> 16u);
    return clamp(value + shifted, 0, max_value);
}
#endif

#ifdef TAVIK_KERNEL_sharpen_linear
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= sp.width || uint(g.y) >= sp.height) return;
    ivec3 sum = ivec3(0);
    for (int dy = -2; dy <= 2; ++dy) {
        ivec3 row = ivec3(0);
        for (int dx = -2; dx <= 2; ++dx) {
            row += sharpen_taps[dx + 2] * ivec3(texelFetch(sharpen_input, sharpen_at(g, dx, dy), 0).rgb);
        }
        sum += sharpen_taps[dy + 2] * row;
    }
    ivec3 blur = (sum + 128) >> 8;
    uvec4 c = texelFetch(sharpen_input, g, 0);
    ivec3 v = ivec3(c.rgb);
    uvec3 o = uvec3(sharpen_step(v.r, blur.r, 65535), sharpen_step(v.g, blur.g, 65535), sharpen_step(v.b, blur.b, 65535));
    imageStore(sharpen_output, g, uvec4(o, c.a));
}
#endif

#if defined(TAVIK_KERNEL_sharpen_display) || defined(TAVIK_KERNEL_sharpen_display_tint_lut16)
// The video-range 10-bit luma: (wr r + wg g + wb b + 2^23) >> 24, plus 64,
// with the sum in 64 bits.
int sharpen_luma(uvec3 c) {
    uint hi = 0u;
    uint lo = 1u << 23;
    uint carry;
    uint ph;
    uint pl;
    umulExtended(sp.weight_r, c.r, ph, pl);
    lo = uaddCarry(lo, pl, carry);
    hi += ph + carry;
    umulExtended(sp.weight_g, c.g, ph, pl);
    lo = uaddCarry(lo, pl, carry);
    hi += ph + carry;
    umulExtended(sp.weight_b, c.b, ph, pl);
    lo = uaddCarry(lo, pl, carry);
    hi += ph + carry;
    return int((hi << 8u) | (lo >> 24u)) + 64;
}
uvec4 sharpen_display_texel(ivec2 g) {
    int sum = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        int row = 0;
        for (int dx = -2; dx <= 2; ++dx) {
            row += sharpen_taps[dx + 2] * sharpen_luma(texelFetch(sharpen_input, sharpen_at(g, dx, dy), 0).rgb);
        }
        sum += sharpen_taps[dy + 2] * row;
    }
    int blur = (sum + 128) >> 8;
    uvec4 c = texelFetch(sharpen_input, g, 0);
    int luma = sharpen_luma(c.rgb);
    int delta = sharpen_step(luma, blur, 1023) - luma;
    int magnitude = (abs(delta) * 131070 + 876) / 1752;
    int moved = delta < 0 ? -magnitude : magnitude;
    uvec3 o = uvec3(clamp(ivec3(c.rgb) + moved, 0, 65535));
    return uvec4(o, c.a);
}
#endif
#ifdef TAVIK_KERNEL_sharpen_display
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= sp.width || uint(g.y) >= sp.height) return;
    imageStore(sharpen_output, g, sharpen_display_texel(g));
}
#endif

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

#ifdef TAVIK_KERNEL_find_edges
layout(std430, binding = 0) readonly buffer FindEdgesParams {
    uint blend_q16;
    uint width;
    uint height;
} fe;
layout(binding = 0) uniform usampler2D edges_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D edges_output;
ivec3 edges_at(ivec2 g, int dx, int dy) {
    ivec2 at = clamp(g + ivec2(dx, dy), ivec2(0), ivec2(int(fe.width) - 1, int(fe.height) - 1));
    return ivec3(texelFetch(edges_input, at, 0).rgb);
}
// (edge (65536 - q) + value q + 32768) >> 16 with the sum in 64 bits.
uint edges_mix(uint edge, uint value) {
    uint hi;
    uint lo;
    uint h2;
    uint l2;
    uint carry;
    umulExtended(edge, 65536u - fe.blend_q16, hi, lo);
    umulExtended(value, fe.blend_q16, h2, l2);
    lo = uaddCarry(lo, l2, carry);
    hi += h2 + carry;
    lo = uaddCarry(lo, 32768u, carry);
    hi += carry;
    return (hi << 16u) | (lo >> 16u);
}
// Sobel magnitude |gx| + |gy| per channel, inverted, blended with the picture.
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= fe.width || uint(g.y) >= fe.height) return;
    uvec4 here = texelFetch(edges_input, g, 0);
    if (fe.blend_q16 == 65536u) {
        imageStore(edges_output, g, here);
        return;
    }
    ivec3 tl = edges_at(g, -1, -1), t = edges_at(g, 0, -1), tr = edges_at(g, 1, -1);
    ivec3 ml = edges_at(g, -1, 0), mr = edges_at(g, 1, 0);
    ivec3 bl = edges_at(g, -1, 1), b = edges_at(g, 0, 1), br = edges_at(g, 1, 1);
    ivec3 gx = (tr + 2 * mr + br) - (tl + 2 * ml + bl);
    ivec3 gy = (bl + 2 * b + br) - (tl + 2 * t + tr);
    ivec3 magnitude = abs(gx) + abs(gy);
    uvec3 edge = uvec3(max(65535 - magnitude, 0));
    imageStore(edges_output, g,
               uvec4(edges_mix(edge.r, here.r), edges_mix(edge.g, here.g), edges_mix(edge.b, here.b), here.a));
}
#endif

// ---------------------------------------------------------------------------
// Gaussian blur: the CPU's recursive filter (forward and backward along each
// row, then each column) in single precision with the same fused
// multiply-adds, one thread per line; the lines live in an RGBA32F scratch.

#if defined(TAVIK_KERNEL_gaussian_blur_rows) || defined(TAVIK_KERNEL_gaussian_blur_columns)
layout(std430, binding = 0) readonly buffer GaussianBlurParams {
    float nu;
    float boundary;
    float postscale;
    uint width;
    uint height;
} gb;
#endif

// A correctly rounded a * b + c: GL's fma() may be carried out as a
// multiply and an add (llvmpipe does), so the fused result is built from
// exact parts, the product split by Veltkamp and Dekker and the three-term
// sum rounded to odd before the final rounding (Boldo and Melquiond).
#if defined(TAVIK_KERNEL_gaussian_blur_rows) || defined(TAVIK_KERNEL_gaussian_blur_columns) || \
    defined(TAVIK_KERNEL_hue_sat_curves) || defined(TAVIK_KERNEL_display_transform) || \
    defined(TAVIK_KERNEL_color_basic) || defined(TAVIK_KERNEL_working_space) || \
    defined(TAVIK_KERNEL_lens_flare) || defined(TAVIK_KERNEL_creative) || defined(TAVIK_KERNEL_creative_sharpen) || \
    defined(TAVIK_KERNEL_creative_prepare) || defined(TAVIK_KERNEL_hsl_secondary) || defined(TAVIK_KERNEL_hsl_secondary_mask) || defined(TAVIK_KERNEL_hsl_secondary_apply) || \
    defined(TAVIK_KERNEL_adjustment_mix) || defined(TAVIK_KERNEL_drop_shadow_blur) || defined(TAVIK_KERNEL_drop_shadow_apply) || \
    defined(TAVIK_KERNEL_lighting_effects) || defined(TAVIK_KERNEL_layer_composite) || \
    defined(TAVIK_KERNEL_layer_composite_rgba8)
void exact_product(float a, float b, out float high, out float low) {
    precise float ca = 4097.0 * a;
    precise float ah = ca - (ca - a);
    precise float al = a - ah;
    precise float cb = 4097.0 * b;
    precise float bh = cb - (cb - b);
    precise float bl = b - bh;
    precise float p = a * b;
    high = p;
    low = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}
void exact_sum(float a, float b, out float high, out float low) {
    precise float s = a + b;
    precise float bb = s - a;
    high = s;
    low = (a - (s - bb)) + (b - bb);
}
float sum_rounded_to_odd(float a, float b) {
    float s;
    float e;
    exact_sum(a, b, s, e);
    uint bits = floatBitsToUint(s);
    if (e != 0.0 && (bits & 1u) == 0u) {
        // One unit toward the lost part: away from zero when it has s's sign.
        bits = ((e > 0.0) == (s > 0.0)) ? bits + 1u : bits - 1u;
    }
    return uintBitsToFloat(bits);
}
float exact_fma(float a, float b, float c) {
    float uh;
    float ul;
    exact_product(a, b, uh, ul);
    float th;
    float tl;
    exact_sum(c, uh, th, tl);
    precise float z = th + sum_rounded_to_odd(tl, ul);
    return z;
}
vec4 exact_fma4(float a, vec4 b, vec4 c) {
    return vec4(exact_fma(a, b.x, c.x), exact_fma(a, b.y, c.y), exact_fma(a, b.z, c.z), exact_fma(a, b.w, c.w));
}
#endif

// ES images are read-write only in one-channel formats: the scratch is one
// R32F texture per channel, bound after the kernel's own textures.
#if defined(TAVIK_KERNEL_gaussian_blur_rows) || defined(TAVIK_KERNEL_gaussian_blur_columns)
layout(binding = 2, r32f) coherent uniform highp image2D blur_r;
layout(binding = 3, r32f) coherent uniform highp image2D blur_g;
layout(binding = 4, r32f) coherent uniform highp image2D blur_b;
layout(binding = 5, r32f) coherent uniform highp image2D blur_a;
vec4 blur_load(ivec2 at) {
    return vec4(imageLoad(blur_r, at).r, imageLoad(blur_g, at).r, imageLoad(blur_b, at).r, imageLoad(blur_a, at).r);
}
void blur_store(ivec2 at, vec4 v) {
    imageStore(blur_r, at, vec4(v.r));
    imageStore(blur_g, at, vec4(v.g));
    imageStore(blur_b, at, vec4(v.b));
    imageStore(blur_a, at, vec4(v.a));
}
#endif

#ifdef TAVIK_KERNEL_gaussian_blur_rows
layout(binding = 0) uniform usampler2D blur_input;
// Thread x is row x.
void main() {
    int y = int(gl_GlobalInvocationID.x);
    if (gl_GlobalInvocationID.y != 0u || uint(y) >= gb.height) return;
    int w = int(gb.width);
    precise vec4 v = vec4(texelFetch(blur_input, ivec2(0, y), 0)) * gb.boundary;
    blur_store(ivec2(0, y), v);
    for (int x = 1; x < w; ++x) {
        v = exact_fma4(gb.nu, v, vec4(texelFetch(blur_input, ivec2(x, y), 0)));
        blur_store(ivec2(x, y), v);
    }
    v = v * gb.boundary;
    blur_store(ivec2(w - 1, y), v);
    for (int x = w - 2; x >= 0; --x) {
        v = exact_fma4(gb.nu, v, blur_load(ivec2(x, y)));
        blur_store(ivec2(x, y), v);
    }
}
#endif

#ifdef TAVIK_KERNEL_gaussian_blur_columns
layout(binding = 1, rgba16ui) writeonly uniform uimage2D blur_output;
uint blur_code(float value) {
    precise float v = value * gb.postscale;
    if (!(v > 0.0)) return 0u;
    return uint(roundEven(min(v, 65535.0)));
}
uvec4 blur_codes(vec4 v) {
    return uvec4(blur_code(v.x), blur_code(v.y), blur_code(v.z), blur_code(v.w));
}
// Thread x is column x; the column ends as 16-bit codes.
void main() {
    int x = int(gl_GlobalInvocationID.x);
    if (gl_GlobalInvocationID.y != 0u || uint(x) >= gb.width) return;
    int h = int(gb.height);
    precise vec4 v = blur_load(ivec2(x, 0)) * gb.boundary;
    blur_store(ivec2(x, 0), v);
    for (int y = 1; y < h; ++y) {
        v = exact_fma4(gb.nu, v, blur_load(ivec2(x, y)));
        blur_store(ivec2(x, y), v);
    }
    v = v * gb.boundary;
    imageStore(blur_output, ivec2(x, h - 1), blur_codes(v));
    for (int y = h - 2; y >= 0; --y) {
        v = exact_fma4(gb.nu, v, blur_load(ivec2(x, y)));
        imageStore(blur_output, ivec2(x, y), blur_codes(v));
    }
}
#endif

#ifdef TAVIK_KERNEL_mirror_cardinal
layout(std430, binding = 0) readonly buffer MirrorParams {
    uint cardinal;
    uint width;
    uint height;
} mr;
layout(binding = 0) uniform usampler2D mirror_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D mirror_output;
// Right-angle mirrors copy whole pixels: code 1 keeps the left half, 2 the
// top, 3 the right, 4 the bottom.
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= mr.width || uint(g.y) >= mr.height) return;
    int fx = int(mr.width) - 1 - g.x;
    int fy = int(mr.height) - 1 - g.y;
    ivec2 at = g;
    if (mr.cardinal == 1u) {
        at.x = min(g.x, fx);
    } else if (mr.cardinal == 2u) {
        at.y = min(g.y, fy);
    } else if (mr.cardinal == 3u) {
        at.x = max(g.x, fx);
    } else {
        at.y = max(g.y, fy);
    }
    imageStore(mirror_output, g, texelFetch(mirror_input, at, 0));
}
#endif

// ---------------------------------------------------------------------------
// Double precision in integers, for effects whose CPU kernels compute in
// double: a finite double is m * 2^e with a 53-bit significand m (two
// words, high word first bit 20) and the sign apart. Products with integers
// and sums round to nearest even exactly as IEEE doubles do; the values
// these kernels meet stay far from overflow and the subnormal range.

#if defined(TAVIK_KERNEL_corner_pin) || defined(TAVIK_KERNEL_basic_3d_specular) || defined(TAVIK_KERNEL_warp_mesh) || \
    defined(TAVIK_KERNEL_magnify) || defined(TAVIK_KERNEL_mirror) || defined(TAVIK_KERNEL_primaries_uniform_gamma) || \
    defined(TAVIK_KERNEL_ultra_key_matte) || defined(TAVIK_KERNEL_ultra_key_neighbourhood) || defined(TAVIK_KERNEL_ultra_key_final)
#define TAVIK_GEOMETRY_DOUBLES
#endif
#if defined(TAVIK_KERNEL_tint) || defined(TAVIK_KERNEL_tint_lut16) || defined(TAVIK_KERNEL_channel_mixer) || \
    defined(TAVIK_KERNEL_color_pass) || defined(TAVIK_KERNEL_sharpen_display_tint_lut16) || \
    defined(TAVIK_GEOMETRY_DOUBLES)
struct SoftDouble {
    bool neg;
    int e;
    uvec2 m; // x low word, y high word
};

int top_bit96(uvec3 w) {
    if (w.z != 0u) return 64 + findMSB(w.z);
    if (w.y != 0u) return 32 + findMSB(w.y);
    if (w.x != 0u) return findMSB(w.x);
    return -1;
}
uvec3 shr96(uvec3 w, int k) {
    if (k <= 0) return w;
    if (k >= 96) return uvec3(0u);
    if (k >= 64) return uvec3(w.z >> uint(k - 64), 0u, 0u);
    if (k >= 32) {
        int s = k - 32;
        if (s == 0) return uvec3(w.y, w.z, 0u);
        return uvec3((w.y >> uint(s)) | (w.z << uint(32 - s)), w.z >> uint(s), 0u);
    }
    return uvec3((w.x >> uint(k)) | (w.y << uint(32 - k)), (w.y >> uint(k)) | (w.z << uint(32 - k)), w.z >> uint(k));
}
uvec3 shl96(uvec3 w, int k) {
    if (k <= 0) return w;
    if (k >= 96) return uvec3(0u);
    if (k >= 64) return uvec3(0u, 0u, w.x << uint(k - 64));
    if (k >= 32) {
        int s = k - 32;
        if (s == 0) return uvec3(0u, w.x, w.y);
        return uvec3(0u, w.x << uint(s), (w.y << uint(s)) | (w.x >> uint(32 - s)));
    }
    return uvec3(w.x << uint(k), (w.y << uint(k)) | (w.x >> uint(32 - k)), (w.z << uint(k)) | (w.y >> uint(32 - k)));
}
bool low_bits_set(uvec3 w, int k) {
    if (k <= 0) return false;
    return any(notEqual(shl96(shr96(w, k), k), w));
}
uvec3 add96(uvec3 a, uvec3 b) {
    uint c0;
    uint c1;
    uint c2;
    uvec3 r;
    r.x = uaddCarry(a.x, b.x, c0);
    r.y = uaddCarry(a.y, b.y, c1);
    r.y = uaddCarry(r.y, c0, c2);
    r.z = a.z + b.z + c1 + c2;
    return r;
}
uvec3 sub96(uvec3 a, uvec3 b) {
    uint b0;
    uint b1;
    uint b2;
    uvec3 r;
    r.x = usubBorrow(a.x, b.x, b0);
    r.y = usubBorrow(a.y, b.y, b1);
    r.y = usubBorrow(r.y, b0, b2);
    r.z = a.z - b.z - b1 - b2;
    return r;
}
bool ge96(uvec3 a, uvec3 b) {
    if (a.z != b.z) return a.z > b.z;
    if (a.y != b.y) return a.y > b.y;
    return a.x >= b.x;
}
// w * 2^e rounded to a 53-bit significand, ties to even.
SoftDouble sd_round(bool neg, int e, uvec3 w) {
    int t = top_bit96(w);
    if (t < 0) return SoftDouble(false, 0, uvec2(0u));
    int k = t - 52;
    if (k <= 0) return SoftDouble(neg, e + k, shl96(w, -k).xy);
    bool half_set = (shr96(w, k - 1).x & 1u) != 0u;
    bool sticky = low_bits_set(w, k - 1);
    uvec3 r = shr96(w, k);
    if (half_set && (sticky || (r.x & 1u) != 0u)) {
        r = add96(r, uvec3(1u, 0u, 0u));
        if ((r.y >> 21u) != 0u) {
            r = shr96(r, 1);
            k += 1;
        }
    }
    return SoftDouble(neg, e + k, r.xy);
}
bool sd_zero(SoftDouble a) { return a.m.x == 0u && a.m.y == 0u; }
SoftDouble sd_from_bits(uint low, uint high) {
    bool neg = (high >> 31u) != 0u;
    int field = int((high >> 20u) & 0x7ffu);
    uvec3 fraction = uvec3(low, high & 0xfffffu, 0u);
    if (field == 0) return sd_round(neg, -1074, fraction);
    fraction.y |= 0x100000u;
    return SoftDouble(neg, field - 1075, fraction.xy);
}
SoftDouble sd_from_uint(uint v) { return sd_round(false, 0, uvec3(v, 0u, 0u)); }
SoftDouble sd_mul_uint(SoftDouble a, uint k) {
    uint h0;
    uint l0;
    uint h1;
    uint l1;
    umulExtended(a.m.x, k, h0, l0);
    umulExtended(a.m.y, k, h1, l1);
    uint c;
    uint mid = uaddCarry(h0, l1, c);
    return sd_round(a.neg, a.e, uvec3(l0, mid, h1 + c));
}
SoftDouble sd_add(SoftDouble a, SoftDouble b) {
    if (sd_zero(a)) return b;
    if (sd_zero(b)) return a;
    if (b.e > a.e) {
        SoftDouble t = a;
        a = b;
        b = t;
    }
    // Forty spare low bits carry guard, round and sticky through the alignment.
    uvec3 wa = shl96(uvec3(a.m, 0u), 40);
    uvec3 wb = shl96(uvec3(b.m, 0u), 40);
    int d = a.e - b.e;
    if (d >= 96) {
        wb = uvec3(1u, 0u, 0u);
    } else if (d > 0) {
        bool sticky = low_bits_set(wb, d);
        wb = shr96(wb, d);
        if (sticky) wb.x |= 1u;
    }
    if (a.neg == b.neg) return sd_round(a.neg, a.e - 40, add96(wa, wb));
    if (ge96(wa, wb)) return sd_round(a.neg, a.e - 40, sub96(wa, wb));
    return sd_round(b.neg, a.e - 40, sub96(wb, wa));
}
// Whole part of a value below 2^32 (cut toward zero); negative values give 0.
uint sd_trunc(SoftDouble a) {
    if (sd_zero(a) || a.neg) return 0u;
    if (a.e >= 0) return a.m.x << uint(a.e);
    return shr96(uvec3(a.m, 0u), -a.e).x;
}
// Whether a (at least 0) is at least 2^16.
bool sd_at_least_65536(SoftDouble a) { return !sd_zero(a) && !a.neg && a.e + 52 >= 16; }
SoftDouble sd_negated(SoftDouble a) {
    a.neg = !a.neg;
    return a;
}
bool sd_at_most(SoftDouble a, SoftDouble b) {
    SoftDouble d = sd_add(a, sd_negated(b));
    return sd_zero(d) || d.neg;
}
// n / d for integers, |n| below 2^17 and 0 < d below 2^17, rounded once.
SoftDouble sd_divide(int n, uint d) {
    if (n == 0) return SoftDouble(false, 0, uvec2(0u));
    uvec3 w = shl96(uvec3(uint(abs(n)), 0u, 0u), 75);
    uvec3 q = uvec3(0u);
    uint r = 0u;
    for (int i = 95; i >= 0; --i) {
        r = (r << 1u) | (shr96(w, i).x & 1u);
        if (r >= d) {
            r -= d;
            q |= shl96(uvec3(1u, 0u, 0u), i);
        }
    }
    // A remainder is a sticky bit far below the rounding position.
    if (r != 0u) q.x |= 1u;
    return sd_round(n < 0, -75, q);
}
#endif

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

#ifdef TAVIK_KERNEL_channel_mixer
layout(std430, binding = 0) readonly buffer ChannelMixerParams {
    uint weight_bits[6]; // red from red, green, blue: low word, high word
    uint width;
    uint height;
} cm;
layout(binding = 0) uniform usampler2D mixer_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D mixer_output;
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= cm.width || g.y >= cm.height) return;
    uvec4 c = texelFetch(mixer_input, ivec2(g), 0);
    SoftDouble v = sd_mul_uint(sd_from_bits(cm.weight_bits[0], cm.weight_bits[1]), c.r);
    v = sd_add(v, sd_mul_uint(sd_from_bits(cm.weight_bits[2], cm.weight_bits[3]), c.g));
    v = sd_add(v, sd_mul_uint(sd_from_bits(cm.weight_bits[4], cm.weight_bits[5]), c.b));
    uint red;
    if (sd_zero(v) || v.neg) {
        red = 0u;
    } else if (sd_at_least_65536(v) || sd_trunc(v) >= 65535u) {
        red = 65535u;
    } else {
        red = sd_trunc(sd_add(v, SoftDouble(false, -53, uvec2(0u, 0x100000u))));
    }
    imageStore(mixer_output, ivec2(g), uvec4(red, c.gba));
}
#endif

#ifdef TAVIK_KERNEL_color_pass
layout(std430, binding = 0) readonly buffer ColorPassParams {
    uint target_bits[2]; // the hue in degrees, as a double
    uint limit_bits[2];  // tolerance x 1.8, as a double
    uint width;
    uint height;
} cpp;
layout(binding = 0) uniform usampler2D pass_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D pass_output;
// Whether the pixel's hue lies within the limit of the target, with the
// CPU's double-precision hue.
bool hue_within(uvec3 c) {
    uint high = max(max(c.r, c.g), c.b);
    uint low = min(min(c.r, c.g), c.b);
    if (high == low) return false;
    uint delta = high - low;
    SoftDouble h;
    if (high == c.r) {
        h = sd_divide(int(c.g) - int(c.b), delta);
        if (!sd_zero(h) && h.neg) h = sd_add(h, sd_from_uint(6u));
    } else if (high == c.g) {
        h = sd_add(sd_divide(int(c.b) - int(c.r), delta), sd_from_uint(2u));
    } else {
        h = sd_add(sd_divide(int(c.r) - int(c.g), delta), sd_from_uint(4u));
    }
    SoftDouble d = sd_add(sd_mul_uint(h, 60u), sd_negated(sd_from_bits(cpp.target_bits[0], cpp.target_bits[1])));
    d.neg = false;
    if (!sd_at_most(d, sd_from_uint(180u))) d = sd_add(sd_from_uint(360u), sd_negated(d));
    return sd_at_most(d, sd_from_bits(cpp.limit_bits[0], cpp.limit_bits[1]));
}
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= cpp.width || g.y >= cpp.height) return;
    uvec4 c = texelFetch(pass_input, ivec2(g), 0);
    if (!hue_within(c.rgb)) {
        uint luma = (19595u * c.r + 38470u * c.g + 7471u * c.b + 32768u) >> 16u;
        c.rgb = uvec3(luma);
    }
    imageStore(pass_output, ivec2(g), c);
}
#endif

// ---------------------------------------------------------------------------
// Wave: each column moves by the CPU's offset and 16-bit fraction (its
// column table) and blends two vertical taps by alpha, in 64-bit integers.

#if defined(TAVIK_KERNEL_wave) || defined(TAVIK_KERNEL_timecode)
// 64-bit unsigned integers as two words (low first).
uvec2 wide_product(uint a, uint b) {
    uint hi;
    uint lo;
    umulExtended(a, b, hi, lo);
    return uvec2(lo, hi);
}
uvec2 wide_sum(uvec2 a, uvec2 b) {
    uint carry;
    uint lo = uaddCarry(a.x, b.x, carry);
    return uvec2(lo, a.y + b.y + carry);
}
bool wide_at_least(uvec2 a, uvec2 b) { return a.y != b.y ? a.y > b.y : a.x >= b.x; }
// n / d for a quotient below 2^32 and d below 2^62.
uint wide_divide(uvec2 n, uvec2 d) {
    uvec2 r = uvec2(0u);
    uint q = 0u;
    for (int i = 63; i >= 0; --i) {
        uint bit = i >= 32 ? (n.y >> uint(i - 32)) & 1u : (n.x >> uint(i)) & 1u;
        r = uvec2((r.x << 1u) | bit, (r.y << 1u) | (r.x >> 31u));
        if (wide_at_least(r, d)) {
            uint borrow;
            r.x = usubBorrow(r.x, d.x, borrow);
            r.y = r.y - d.y - borrow;
            if (i < 32) q |= 1u << uint(i);
        }
    }
    return q;
}
#endif

#ifdef TAVIK_KERNEL_wave
layout(std430, binding = 0) readonly buffer WaveParams {
    uint width;
    uint height;
} wv;
layout(binding = 0) uniform usampler2D wave_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D wave_output;
layout(binding = 2) uniform usampler2D wave_offsets;   // R32UI: the signed offset's bits
layout(binding = 3) uniform usampler2D wave_fractions; // R16UI
uvec4 wave_tap(int row, int x) {
    if (row < 0 || row >= int(wv.height)) return uvec4(0u);
    return texelFetch(wave_input, ivec2(x, row), 0);
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= wv.width || uint(g.y) >= wv.height) return;
    int row = g.y + int(texelFetch(wave_offsets, ivec2(g.x, 0), 0).r);
    uint v = texelFetch(wave_fractions, ivec2(g.x, 0), 0).r;
    uvec4 first = wave_tap(row, g.x);
    if (v == 0u) {
        imageStore(wave_output, g, first);
        return;
    }
    uvec4 second = wave_tap(row + 1, g.x);
    uint u = 65535u - v;
    uvec2 f = wide_sum(wide_product(u, first.a), wide_product(v, second.a));
    uvec4 o = uvec4(0u);
    o.a = wide_divide(wide_sum(f, uvec2(32767u, 0u)), uvec2(65535u, 0u));
    if (f != uvec2(0u)) {
        for (int k = 0; k < 3; ++k) {
            if (first.a == 65535u && second.a == 65535u) {
                uvec2 mixed = wide_sum(wide_product(u, first[k]), wide_product(v, second[k]));
                o[k] = wide_divide(wide_sum(mixed, uvec2(32767u, 0u)), uvec2(65535u, 0u));
            } else {
                uvec2 half_f = uvec2((f.x >> 1u) | (f.y << 31u), f.y >> 1u);
                uvec2 weighted = wide_sum(half_f, wide_product(first[k] * u, first.a));
                weighted = wide_sum(weighted, wide_product(second[k] * v, second.a));
                o[k] = min(wide_divide(weighted, f), 65535u);
            }
        }
    }
    imageStore(wave_output, g, o);
}
#endif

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

#ifdef TAVIK_KERNEL_vignette
layout(std430, binding = 0) readonly buffer VignetteParams {
    float inverse_dmax_squared;
    uint brighten;
    uint width;
    uint height;
} vg;
layout(binding = 0) uniform usampler2D vignette_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D vignette_output;
layout(binding = 2) uniform sampler2D vignette_x_squared; // R32F, width x 1
layout(binding = 3) uniform sampler2D vignette_y_squared; // R32F, height x 1
layout(binding = 4) uniform sampler2D vignette_factors;   // R32F, 256 x 256
// The CPU's tables; only single-precision adds and multiplies remain here.
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= vg.width || uint(g.y) >= vg.height) return;
    float x2 = texelFetch(vignette_x_squared, ivec2(g.x, 0), 0).r;
    float y2 = texelFetch(vignette_y_squared, ivec2(g.y, 0), 0).r;
    precise float r2 = (x2 + y2) * vg.inverse_dmax_squared;
    float factor;
    if (r2 > 1.0) {
        factor = vg.brighten != 0u ? uintBitsToFloat(0x7f7fffffu) : 0.0;
    } else {
        precise float scaled = r2 * 65535.0 + 0.5;
        int i = int(scaled);
        factor = texelFetch(vignette_factors, ivec2(i & 255, i >> 8), 0).r;
    }
    uvec4 c = texelFetch(vignette_input, g, 0);
    uvec4 o = c;
    for (int k = 0; k < 3; ++k) {
        if (c[k] == 0u) continue;
        precise float v = float(c[k]) * factor;
        o[k] = v >= 65535.0 ? 65535u : (v <= 0.0 ? 0u : uint(v));
    }
    imageStore(vignette_output, g, o);
}
#endif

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
// Transitions: B mixed into A by the kind's coverage, dip, dissolve or
// spatial sample, in single precision; the CPU prepares the constants and
// the per-column and per-row axes table.

#ifdef TAVIK_KERNEL_transition
layout(std430, binding = 0) readonly buffer TransitionParams {
    uint kind;
    uint width;
    uint height;
    uint share_axis;
    uint endpoint; // 1 at p <= 0, 2 at p >= 1
    uint integer;
    float progress;
    float c0_;
    float c1_;
    float c2_;
} tr;
layout(binding = 0) uniform usampler2D src;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D dst;
layout(binding = 2) uniform usampler2D transition_foreground;
layout(binding = 3) uniform sampler2D transition_axes; // max(W, H) x 2: row 0 columns, row 1 rows
float transition_smoothstep(float t) {
    t = clamp(t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}
uint transition_hash(uint x, uint y, uint s) {
    uint v = (x * 2654435761u) ^ (y * 2246822519u) ^ (s * 3266489917u);
    v ^= v >> 16u;
    v *= 2146121005u;
    v ^= v >> 15u;
    v *= 2221713035u;
    v ^= v >> 16u;
    return v;
}
uint transition_code(float v) { return uint(floor(clamp(v, 0.0, 1.0) * 65535.0 + 0.5)); }
uvec4 transition_fetch(usampler2D picture, ivec2 at) {
    return texelFetch(picture, clamp(at, ivec2(0), ivec2(int(tr.width) - 1, int(tr.height) - 1)), 0);
}
// Coverage of the coverage kinds (1 to 7, 10, 28 to 31, 35, 38) at g.
float transition_coverage(ivec2 g, vec4 column, vec4 row, uvec4 a) {
    uint kind = tr.kind;
    if (kind == 10u) {
        uvec3 bytes = (a.rgb + 128u) / 257u;
        return bytes.r + bytes.g + bytes.b >= tr.integer ? 1.0 : 0.0;
    }
    if (tr.endpoint != 0u) return tr.endpoint == 2u ? 1.0 : 0.0;
    float x = float(g.x);
    float y = float(g.y);
    float half_w = float(tr.width) / 2.0;
    float half_h = float(tr.height) / 2.0;
    if (kind == 5u || kind == 6u) {
        float d = length(vec2(x - half_w, y - half_h));
        float t = transition_smoothstep(d / tr.c0_ + tr.c1_);
        return kind == 5u ? 1.0 - t : t;
    }
    if (kind == 7u) {
        float u = x - half_w;
        float v = y - half_h;
        float theta = u == 0.0 && v == 0.0 ? 0.0 : atan(u, v);
        return transition_smoothstep(theta - tr.c0_);
    }
    if (kind == 28u) {
        float u = x - half_w;
        float v = half_h - y;
        bool right = u > 0.0 || (u == 0.0 && v >= 0.0);
        precise float turned = u * tr.c1_ - v * tr.c0_;
        bool passed = turned <= 0.0;
        return (tr.integer == 1u ? (right && passed) : (right || passed)) ? 1.0 : 0.0;
    }
    if (kind == 31u) {
        return (transition_hash(uint(g.x), uint(g.y), tr.integer) & 63u) < tr.integer ? 1.0 : 0.0;
    }
    if (kind == 35u) {
        return transition_smoothstep((x - row.x) / (row.y - row.x));
    }
    if (kind == 38u) {
        uint covered = 0u;
        uint x0 = uint(column.x);
        uint x1 = uint(column.y);
        uint y0 = uint(row.x);
        uint y1 = uint(row.y);
        for (uint gy = y0; gy < y1; ++gy) {
            for (uint gx = x0; gx < x1; ++gx) {
                if ((transition_hash(gx, gy, 6100304u) >> 8u) < tr.integer) ++covered;
            }
        }
        return float(covered) / float((x1 - x0) * (y1 - y0));
    }
    return column.w * row.w; // 1 to 4, 29, 30
}
bool transition_spatial(uint kind) { return (kind >= 11u && kind <= 27u) || kind == 33u || kind == 36u; }
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= tr.width || uint(g.y) >= tr.height) return;
    uint kind = tr.kind;
    float p = tr.progress;
    float q = 1.0 - p;
    vec4 column = texelFetch(transition_axes, ivec2(g.x, 0), 0);
    vec4 row = texelFetch(transition_axes, ivec2(g.y, 1), 0);
    if (kind == 33u) {
        int r = int(tr.integer);
        int step_size = r < 2 ? 1 : r;
        int reach = r == 0 ? 0 : 1;
        vec4 sa = vec4(0.0);
        vec4 sb = vec4(0.0);
        for (int dy = -reach; dy <= reach; ++dy) {
            for (int dx = -reach; dx <= reach; ++dx) {
                ivec2 at = g + ivec2(dx, dy) * step_size;
                sa += vec4(transition_fetch(src, at));
                sb += vec4(transition_fetch(transition_foreground, at));
            }
        }
        float n = r == 0 ? 1.0 : 9.0;
        imageStore(dst, g, uvec4(floor(q * sa / n + p * sb / n + 0.5)));
        return;
    }
    if (transition_spatial(kind)) {
        float share = tr.share_axis == 0u ? column.z : (tr.share_axis == 1u ? row.z : max(column.z, row.z));
        vec4 a = vec4(texelFetch(src, ivec2(int(column.x), int(row.x)), 0));
        vec4 b = vec4(texelFetch(transition_foreground, ivec2(int(column.y), int(row.y)), 0));
        imageStore(dst, g, uvec4(floor(a * (1.0 - share) + b * share + 0.5)));
        return;
    }
    uvec4 ac = texelFetch(src, g, 0);
    uvec4 bc = texelFetch(transition_foreground, g, 0);
    vec4 av = vec4(ac) / 65535.0;
    vec4 bv = vec4(bc) / 65535.0;
    uvec4 o;
    if (kind == 8u || kind == 9u) {
        float w = tr.c2_;
        float m = tr.c0_;
        float h = tr.c1_;
        for (int i = 0; i < 3; ++i) {
            float toward = av[i] * m + w * (1.0 - m);
            float from_value = w * h + bv[i] * (1.0 - h);
            o[i] = transition_code(q * toward + p * from_value);
        }
        o.a = transition_code(max(av.a, bv.a));
    } else if (kind == 34u) {
        for (int i = 0; i < 3; ++i) {
            o[i] = transition_code(tr.integer == 1u ? av[i] + 2.0 * p * bv[i] : bv[i] + 2.0 * q * av[i]);
        }
        o.a = transition_code(q * av.a + p * bv.a);
    } else {
        bool dissolve = kind == 32u || kind == 37u;
        float coverage = dissolve ? p : transition_coverage(g, column, row, ac);
        // Nothing of B, or all of an opaque B, as the CPU short-cuts them.
        if (kind != 32u && (coverage == 0.0 || bc.a == 0u)) {
            imageStore(dst, g, ac);
            return;
        }
        if (kind != 32u && coverage == 1.0 && bc.a == 65535u) {
            imageStore(dst, g, uvec4(bc.rgb, 65535u));
            return;
        }
        float c = coverage * bv.a;
        for (int i = 0; i < 3; ++i) {
            float mixed = kind == 32u ? pow((1.0 - c) * pow(av[i], 2.4) + c * pow(bv[i], 2.4), 0.4166666666666667)
                                      : (1.0 - c) * av[i] + c * bv[i];
            o[i] = transition_code(mixed);
        }
        o.a = transition_code(av.a + c * (1.0 - av.a));
    }
    imageStore(dst, g, o);
}
#endif

// ---------------------------------------------------------------------------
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
// HSL secondary: a soft selection by hue, saturation and lightness (the mask,
// 16-bit values in R32UI planes when refined by a median and a blur), then
// the correction of the selected pixels, in the CPU's single-precision steps.

#if defined(TAVIK_KERNEL_hsl_secondary) || defined(TAVIK_KERNEL_hsl_secondary_mask) || \
    defined(TAVIK_KERNEL_hsl_secondary_denoise) || defined(TAVIK_KERNEL_hsl_secondary_blur) || \
    defined(TAVIK_KERNEL_hsl_secondary_apply)
layout(std430, binding = 0) readonly buffer HslSecondaryParams {
    float hue_center;
    float hue_range;
    float hue_feather;
    float saturation_center;
    float saturation_range;
    float saturation_feather;
    float lightness_center;
    float lightness_range;
    float lightness_feather;
    float denoise;
    float hue_shift;
    float saturation_adjustment;
    float lightness_adjustment;
    int radius;
    uint vertical;
    uint width;
    uint height;
    float weights[31];
} hs2;
layout(binding = 0) uniform usampler2D hsl_input;
const float kHslNorm = 0.000015259022;
uint hsl_round_mask(float v) { return rounded(clamp(v, 0.0, 65535.0)); }
#endif
#if defined(TAVIK_KERNEL_hsl_secondary) || defined(TAVIK_KERNEL_hsl_secondary_mask) || \
    defined(TAVIK_KERNEL_hsl_secondary_apply)
// 1/3, 1/6 and 2/3 as the nearest floats.
const float kHslThird = uintBitsToFloat(0x3EAAAAABu);
const float kHslSixth = uintBitsToFloat(0x3E2AAAABu);
const float kHslTwoThirds = uintBitsToFloat(0x3F2AAAABu);
vec3 hsl_of(vec3 c) {
    float high = max(max(c.r, c.g), c.b);
    float low = min(min(c.r, c.g), c.b);
    precise float delta = high - low;
    precise float l = (high + low) / 2.0;
    if (delta <= 1e-7) return vec3(0.0, 0.0, l);
    precise float s = l > 0.5 ? rounded_quotient(delta, (2.0 - high) - low) : rounded_quotient(delta, high + low);
    precise float h;
    if (high == c.r) {
        // In 0 ... 6: the CPU's fmod by 6 only folds 6 itself to 0.
        precise float v = signed_rounded_quotient(c.g - c.b, delta) + (c.g < c.b ? 6.0 : 0.0);
        if (v >= 6.0) v = v - 6.0;
        h = rounded_quotient(v, 6.0);
    } else if (high == c.g) {
        h = signed_rounded_quotient(c.b - c.r, 6.0 * delta) + kHslThird;
    } else {
        h = signed_rounded_quotient(c.r - c.g, 6.0 * delta) + kHslTwoThirds;
    }
    return vec3(h, s, l);
}
float hsl_axis_weight(float distance, float range, float feather) {
    float half_range = range / 2.0;
    float half_feather = feather / 2.0;
    if (distance <= half_range) return 1.0;
    precise float beyond = distance - half_range;
    if (half_feather <= 0.0 || beyond >= half_feather) return 0.0;
    precise float t = rounded_quotient(beyond, half_feather);
    precise float v = 1.0 - t * t * (3.0 - 2.0 * t);
    return v;
}
float hsl_mask_alpha(vec3 c) {
    // At most 360: the CPU's fmod by 360 only folds 360 itself to 0.
    precise float hue_distance = abs(360.0 * c.x - hs2.hue_center);
    if (hue_distance >= 360.0) hue_distance = hue_distance - 360.0;
    if (hue_distance > 180.0) hue_distance = 360.0 - hue_distance;
    float hue = hsl_axis_weight(hue_distance, hs2.hue_range, hs2.hue_feather);
    if (hue == 0.0) return 0.0;
    precise float saturation_distance = abs(100.0 * c.y - hs2.saturation_center);
    float saturation = hsl_axis_weight(saturation_distance, hs2.saturation_range, hs2.saturation_feather);
    if (saturation == 0.0) return 0.0;
    precise float lightness_distance = abs(100.0 * c.z - hs2.lightness_center);
    precise float v = hue * saturation * hsl_axis_weight(lightness_distance, hs2.lightness_range, hs2.lightness_feather);
    return v;
}
vec3 hsl_unit(uvec4 p) {
    precise vec3 c = vec3(p.rgb) * kHslNorm;
    return c;
}
#endif
#if defined(TAVIK_KERNEL_hsl_secondary) || defined(TAVIK_KERNEL_hsl_secondary_apply)
layout(binding = 1, rgba16ui) writeonly uniform uimage2D hsl_output;
float hsl_wrap(float t) {
    precise float v = t - floor(t);
    return v;
}
float hsl_hue_to_rgb(float p, float q, float t) {
    t = hsl_wrap(t);
    precise float v;
    if (t < kHslSixth) {
        v = p + (q - p) * 6.0 * t;
    } else if (t < 0.5) {
        v = q;
    } else if (t < kHslTwoThirds) {
        v = p + (q - p) * (kHslTwoThirds - t) * 6.0;
    } else {
        v = p;
    }
    return v;
}
vec3 hsl_correct(float alpha, vec3 c) {
    vec3 hsl = hsl_of(c);
    precise float gain = max(1.0 + 0.01 * hs2.saturation_adjustment, 0.0);
    precise float saturation = clamp(hsl.y * gain, 0.0, 1.0);
    precise float lightness = clamp(hsl.z + 0.01 * hs2.lightness_adjustment, 0.0, 1.0);
    vec3 corrected;
    if (saturation > 1e-7) {
        precise float hue = hsl_wrap(hsl.x + signed_rounded_quotient(hs2.hue_shift, 360.0));
        precise float q = lightness < 0.5 ? lightness * (1.0 + saturation)
                                          : (lightness + saturation) - lightness * saturation;
        precise float p = 2.0 * lightness - q;
        precise float up = hue + kHslThird;
        precise float down = hue - kHslThird;
        corrected = vec3(hsl_hue_to_rgb(p, q, up), hsl_hue_to_rgb(p, q, hue), hsl_hue_to_rgb(p, q, down));
    } else {
        corrected = vec3(lightness);
    }
    precise vec3 o = c + (corrected - c) * alpha;
    return o;
}
void hsl_store(ivec2 g, uvec4 p, vec3 c) {
    uvec4 o = p;
    for (int k = 0; k < 3; ++k) {
        precise float v = clamp(c[k], 0.0, 1.0) * 65535.0;
        o[k] = rounded(v);
    }
    imageStore(hsl_output, g, o);
}
#endif

#ifdef TAVIK_KERNEL_hsl_secondary
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= hs2.width || uint(g.y) >= hs2.height) return;
    uvec4 p = texelFetch(hsl_input, g, 0);
    vec3 c = hsl_unit(p);
    float alpha = hsl_mask_alpha(hsl_of(c));
    hsl_store(g, p, alpha > 0.0 ? hsl_correct(alpha, c) : c);
}
#endif

#ifdef TAVIK_KERNEL_hsl_secondary_mask
layout(binding = 1, r32ui) writeonly uniform highp uimage2D hsl_mask_out;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= hs2.width || uint(g.y) >= hs2.height) return;
    precise float v = hsl_mask_alpha(hsl_of(hsl_unit(texelFetch(hsl_input, g, 0)))) * 65535.0;
    imageStore(hsl_mask_out, g, uvec4(hsl_round_mask(v)));
}
#endif

#if defined(TAVIK_KERNEL_hsl_secondary_denoise) || defined(TAVIK_KERNEL_hsl_secondary_blur)
layout(binding = 1, r32ui) writeonly uniform highp uimage2D hsl_mask_out;
layout(binding = 2) uniform highp usampler2D hsl_mask_in;
uint hsl_mask_at(int x, int y) {
    return texelFetch(hsl_mask_in, clamp(ivec2(x, y), ivec2(0), ivec2(int(hs2.width) - 1, int(hs2.height) - 1)), 0).r;
}
#endif

#ifdef TAVIK_KERNEL_hsl_secondary_denoise
// The median of nine by the CPU's 19-exchange network, mixed by strength.
void hsl_order(inout uint v[9], int a, int b) {
    if (v[a] > v[b]) {
        uint t = v[a];
        v[a] = v[b];
        v[b] = t;
    }
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= hs2.width || uint(g.y) >= hs2.height) return;
    uint v[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) v[r * 3 + c] = hsl_mask_at(g.x + c - 1, g.y + r - 1);
    }
    hsl_order(v, 1, 2); hsl_order(v, 4, 5); hsl_order(v, 7, 8); hsl_order(v, 0, 1); hsl_order(v, 3, 4);
    hsl_order(v, 6, 7); hsl_order(v, 1, 2); hsl_order(v, 4, 5); hsl_order(v, 7, 8); hsl_order(v, 0, 3);
    hsl_order(v, 5, 8); hsl_order(v, 4, 7); hsl_order(v, 3, 6); hsl_order(v, 1, 4); hsl_order(v, 2, 5);
    hsl_order(v, 4, 7); hsl_order(v, 4, 2); hsl_order(v, 6, 4); hsl_order(v, 4, 2);
    float m = float(hsl_mask_at(g.x, g.y));
    precise float mixed = m + (float(v[4]) - m) * hs2.denoise * 0.01;
    imageStore(hsl_mask_out, g, uvec4(hsl_round_mask(mixed)));
}
#endif

#ifdef TAVIK_KERNEL_hsl_secondary_blur
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= hs2.width || uint(g.y) >= hs2.height) return;
    precise float sum = 0.0;
    for (int i = -hs2.radius; i <= hs2.radius; ++i) {
        uint m = hs2.vertical != 0u ? hsl_mask_at(g.x, g.y + i) : hsl_mask_at(g.x + i, g.y);
        sum = sum + hs2.weights[i + hs2.radius] * float(m);
    }
    imageStore(hsl_mask_out, g, uvec4(hsl_round_mask(sum)));
}
#endif

#ifdef TAVIK_KERNEL_hsl_secondary_apply
layout(binding = 2) uniform highp usampler2D hsl_mask_in;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= hs2.width || uint(g.y) >= hs2.height) return;
    uvec4 p = texelFetch(hsl_input, g, 0);
    vec3 c = hsl_unit(p);
    float alpha = rounded_quotient(float(texelFetch(hsl_mask_in, g, 0).r), 65535.0);
    hsl_store(g, p, alpha > 0.0 ? hsl_correct(alpha, c) : c);
}
#endif

#ifdef TAVIK_KERNEL_lut
layout(std430, binding = 0) readonly buffer LutParams {
    float scale_r;
    float scale_g;
    float scale_b;
    float offset_r;
    float offset_g;
    float offset_b;
    int last;
    int dimension;
    int size;
    int columns;
    uint width;
    uint height;
} lt;
layout(binding = 0) uniform usampler2D lut3_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D lut3_output;
layout(binding = 2) uniform sampler2D lut_atlas; // RGBA32F, the table's atlas
// 3D entry (r, g, b): column r + N (g mod columns), row b + N (g / columns).
vec3 lut_row(ivec3 at) {
    return texelFetch(lut_atlas, ivec2(at.r + lt.size * (at.g % lt.columns), at.b + lt.size * (at.g / lt.columns)), 0).rgb;
}
vec3 lut_1d(int i) { return texelFetch(lut_atlas, ivec2(i % 4096, i / 4096), 0).rgb; }
uint lut_code(float v) {
    float scaled = v * 65535.0 + 0.5;
    if (!(scaled > 0.0)) return 0u;
    return scaled >= 65535.0 ? 65535u : uint(scaled);
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= lt.width || uint(g.y) >= lt.height) return;
    uvec4 c = texelFetch(lut3_input, g, 0);
    vec3 scale = vec3(lt.scale_r, lt.scale_g, lt.scale_b);
    vec3 offset = vec3(lt.offset_r, lt.offset_g, lt.offset_b);
    float last = float(lt.last);
    ivec3 low;
    ivec3 high;
    vec3 f;
    for (int k = 0; k < 3; ++k) {
        float position = (float(c[k]) / 65535.0) * scale[k] + offset[k];
        position = !(position > 0.0) ? 0.0 : min(position, last);
        low[k] = int(position);
        high[k] = low[k] < lt.last ? low[k] + 1 : low[k];
        f[k] = position - float(low[k]);
    }
    uvec4 o = c;
    if (lt.dimension == 1) {
        for (int k = 0; k < 3; ++k) {
            float a = lut_1d(low[k])[k];
            float b = lut_1d(high[k])[k];
            o[k] = lut_code(a + f[k] * (b - a));
        }
    } else {
        // Corners in order of decreasing fraction, as the CPU walks them.
        ivec3 order = ivec3(0, 1, 2);
        if (f[order.x] < f[order.y]) order.xy = order.yx;
        if (f[order.y] < f[order.z]) order.yz = order.zy;
        if (f[order.x] < f[order.y]) order.xy = order.yx;
        ivec3 at = low;
        vec3 c000 = lut_row(at);
        at[order.x] = high[order.x];
        vec3 c_first = lut_row(at);
        at[order.y] = high[order.y];
        vec3 c_second = lut_row(at);
        vec3 c111 = lut_row(high);
        float a = f[order.x];
        float b = f[order.y];
        float d = f[order.z];
        vec3 out_value = (1.0 - a) * c000 + (a - b) * c_first + (b - d) * c_second + d * c111;
        for (int k = 0; k < 3; ++k) o[k] = lut_code(out_value[k]);
    }
    imageStore(lut3_output, g, o);
}
#endif

// ---------------------------------------------------------------------------
// Adjustment layers: the picture below kept as it was (the snapshot), and
// the changed picture mixed back over it by opacity and mask coverage. The
// weight is a float pair and each mix is carried in float pairs before its
// rounding, where the CPU computes in double.

#ifdef TAVIK_KERNEL_adjustment_snapshot
layout(std430, binding = 0) readonly buffer AdjustmentSize {
    uint width;
    uint height;
} asz;
layout(binding = 0) uniform usampler2D snapshot_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D snapshot_output;
layout(binding = 2, rgba16ui) writeonly uniform uimage2D snapshot_kept;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= asz.width || uint(g.y) >= asz.height) return;
    uvec4 c = texelFetch(snapshot_input, g, 0);
    imageStore(snapshot_output, g, c);
    imageStore(snapshot_kept, g, c);
}
#endif

#ifdef TAVIK_KERNEL_adjustment_mix
layout(std430, binding = 0) readonly buffer AdjustmentMixParams {
    float opacity_hi;
    float opacity_lo;
    uint mode;
    uint weighted;
    uint width;
    uint height;
} am;
layout(binding = 0) uniform usampler2D mix_changed;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D mix_output;
layout(binding = 2) uniform usampler2D mix_backdrop;
layout(binding = 3) uniform sampler2D mix_coverage; // R32F, or 1 x 1 when there is no mask
#endif
#if defined(TAVIK_KERNEL_adjustment_mix) || defined(TAVIK_KERNEL_drop_shadow_blur) || \
    defined(TAVIK_KERNEL_lighting_effects) || defined(TAVIK_KERNEL_layer_composite) || \
    defined(TAVIK_KERNEL_layer_composite_rgba8)
// (hi, lo) x (hi, lo), as a float pair.
vec2 pair_product(vec2 a, vec2 b) {
    float p;
    float e;
    exact_product(a.x, b.x, p, e);
    precise float cross = (a.x * b.y + a.y * b.x) + e;
    float h;
    float l;
    exact_sum(p, cross, h, l);
    return vec2(h, l);
}
#endif
#if defined(TAVIK_KERNEL_drop_shadow_blur) || defined(TAVIK_KERNEL_lighting_effects) || \
    defined(TAVIK_KERNEL_layer_composite) || defined(TAVIK_KERNEL_layer_composite_rgba8)
vec2 pair_of_uint(uint v) {
    uint high = v & 0xFFFFFF00u;
    return vec2(float(high), float(v - high));
}
vec2 pair_sum(vec2 a, vec2 b) {
    float h;
    float l;
    exact_sum(a.x, b.x, h, l);
    precise float rest = (l + a.y) + b.y;
    float h2;
    float l2;
    exact_sum(h, rest, h2, l2);
    return vec2(h2, l2);
}
// a / b as a pair: a first estimate and the remainder's share.
vec2 pair_quotient(vec2 a, vec2 b) {
    float q1 = a.x / b.x;
    vec2 rest = pair_sum(a, -pair_product(vec2(q1, 0.0), b));
    float q2 = (rest.x + rest.y) / b.x;
    float h;
    float l;
    exact_sum(q1, q2, h, l);
    return vec2(h, l);
}
// A pair rounded to the nearest whole number, halves away from zero (for
// values at least 0).
float pair_rounded(vec2 v) {
    float whole = floor(v.x);
    precise float fraction = (v.x - whole) + v.y;
    return whole + (fraction >= 0.5 ? 1.0 : 0.0) - (fraction < -0.5 ? 1.0 : 0.0);
}
#endif
#ifdef TAVIK_KERNEL_adjustment_mix
vec3 blend_codes(uint mode, vec3 b, vec3 s);
// from + (to - from) x w for integer codes, rounded half away from zero.
uint mix_code(float from, float to, vec2 w) {
    vec2 step_value = pair_product(vec2(to - from, 0.0), w);
    float h;
    float l;
    exact_sum(from, step_value.x, h, l);
    precise float rest = l + step_value.y;
    float whole = floor(h);
    precise float fraction = (h - whole) + rest;
    float n = whole + (fraction >= 0.5 ? 1.0 : 0.0) - (fraction < -0.5 ? 1.0 : 0.0);
    return uint(clamp(n, 0.0, 65535.0));
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= am.width || uint(g.y) >= am.height) return;
    uvec4 s = texelFetch(mix_changed, g, 0);
    uvec4 b = texelFetch(mix_backdrop, g, 0);
    vec2 w = vec2(am.opacity_hi, am.opacity_lo);
    if (am.weighted != 0u) {
        w = pair_product(w, vec2(clamp(texelFetch(mix_coverage, g, 0).r, 0.0, 1.0), 0.0));
    }
    if (w.x + w.y <= 0.0) {
        imageStore(mix_output, g, b);
        return;
    }
    if (am.mode == 0u && w.x + w.y >= 1.0) {
        imageStore(mix_output, g, s);
        return;
    }
    vec3 blended = blend_codes(am.mode, vec3(b.rgb), vec3(s.rgb));
    uvec4 o;
    for (int k = 0; k < 3; ++k) o[k] = mix_code(float(b[k]), blended[k], w);
    o.a = mix_code(float(b.a), float(s.a), w);
    imageStore(mix_output, g, o);
}
#endif

// ---------------------------------------------------------------------------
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
// Lighting effects: the light's falloff per pixel in float pairs (the CPU's
// doubles), then the integer gains of the CPU.

#ifdef TAVIK_KERNEL_lighting_effects
layout(std430, binding = 0) readonly buffer LightingEffectsParams {
    float sample_aspect[2];
    float center_x[2];
    float center_y[2];
    float direction_x[2];
    float direction_y[2];
    float radius_squared[2];
    float minor_squared[2];
    int light_type;
    uint lit;
    uint ambient[3];
    uint light[3];
    uint width;
    uint height;
} le;
layout(binding = 0) uniform usampler2D light_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D light_output;
vec2 light_pair(float v[2]) { return vec2(v[0], v[1]); }
uint light_falloff(ivec2 g) {
    if (le.light_type == 2) return 65535u;
    if (le.lit == 0u) return 0u;
    vec2 ox = pair_sum(pair_product(light_pair(le.sample_aspect), vec2(float(g.x), 0.0)), -light_pair(le.center_x));
    vec2 oy = pair_sum(vec2(float(g.y), 0.0), -light_pair(le.center_y));
    vec2 a;
    if (le.light_type == 1) {
        a = pair_quotient(pair_sum(pair_product(ox, ox), pair_product(oy, oy)), light_pair(le.radius_squared));
    } else {
        vec2 c = light_pair(le.direction_x);
        vec2 s = light_pair(le.direction_y);
        vec2 along = pair_sum(pair_product(ox, c), pair_product(oy, s));
        vec2 across = pair_sum(pair_product(oy, c), -pair_product(ox, s));
        a = pair_sum(pair_quotient(pair_product(along, along), light_pair(le.radius_squared)),
                     pair_quotient(pair_product(across, across), light_pair(le.minor_squared)));
    }
    if (a.x + a.y >= 1.0) return 0u;
    vec2 rest = pair_sum(vec2(1.0, 0.0), -a);
    vec2 t = pair_product(pair_product(rest, rest), vec2(65535.0, 0.0));
    return uint(pair_rounded(t));
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= le.width || uint(g.y) >= le.height) return;
    uint t = light_falloff(g);
    uvec4 c = texelFetch(light_input, g, 0);
    for (int k = 0; k < 3; ++k) {
        uint gain = le.ambient[k] + (t * le.light[k] + 32767u) / 65535u;
        uint hi;
        uint lo;
        umulExtended(gain, c[k], hi, lo);
        uint carry;
        lo = uaddCarry(lo, 32767u, carry);
        hi += carry;
        c[k] = hi != 0u ? 65535u : min(lo / 65535u, 65535u);
    }
    imageStore(light_output, g, c);
}
#endif

#ifdef TAVIK_KERNEL_four_color_gradient
layout(std430, binding = 0) readonly buffer FourColorGradientParams {
    vec4 point_x_hi; // x_k x 2W
    vec4 point_x_lo;
    vec4 point_y_hi; // y_k x 2H
    vec4 point_y_lo;
    vec4 color_a; // r1 g1 b1 r2, / 255
    vec4 color_b; // g2 b2 r3 g3
    vec4 color_c; // b3 r4 g4 b4
    float scale_x; // aspect / 2H
    float scale_y; // 1 / 2H
    float radius_squared;
    float noise_scale;
    float alpha;
    uint mode;
    uint width;
    uint height;
} fc;
layout(binding = 0) uniform usampler2D gradient_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D gradient_output;
uint gradient_hash(uint v) {
    v ^= v >> 16u;
    v *= 0x7FEB352Du;
    v ^= v >> 15u;
    v *= 0x846CA68Bu;
    v ^= v >> 16u;
    return v;
}
float gradient_unit(float v) { return v > 0.0 ? min(v, 1.0) : 0.0; }
vec3 blend_codes(uint mode, vec3 b, vec3 s);
// Doubled pixel centres: (2j + 1 - 2W x_k) x aspect / 2H is the CPU's dx.
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= fc.width || uint(g.y) >= fc.height) return;
    float colours[12] = float[12](fc.color_a.x, fc.color_a.y, fc.color_a.z, fc.color_a.w, fc.color_b.x, fc.color_b.y,
                                  fc.color_b.z, fc.color_b.w, fc.color_c.x, fc.color_c.y, fc.color_c.z, fc.color_c.w);
    float weights[4];
    float total = 0.0;
    for (int k = 0; k < 4; ++k) {
        float dx = ((float(2 * g.x + 1) - fc.point_x_hi[k]) - fc.point_x_lo[k]) * fc.scale_x;
        float dy = ((float(2 * g.y + 1) - fc.point_y_hi[k]) - fc.point_y_lo[k]) * fc.scale_y;
        weights[k] = 1.0 / (fc.radius_squared + dy * dy + dx * dx);
        total += weights[k];
    }
    vec3 noise = vec3(0.0);
    if (fc.noise_scale != 0.0) {
        uint h0 = (uint(g.x) * 2654435761u) ^ (uint(g.y) * 2246822519u);
        uint seeds[3] = uint[3](h0, h0 ^ 0xC2B2AE3Du, h0 ^ 0x85655C7Au);
        for (int c = 0; c < 3; ++c) noise[c] = float(gradient_hash(seeds[c]) & 0xFFFFFFu) / 16777215.0 - 0.5;
    }
    uvec4 p = texelFetch(gradient_input, g, 0);
    float h = float(p.a) / 65535.0;
    float o = fc.alpha;
    float a_o = h * (1.0 - o) + o;
    vec3 fields;
    for (int c = 0; c < 3; ++c) {
        float sum = 0.0;
        for (int k = 0; k < 4; ++k) sum += weights[k] * colours[k * 3 + c];
        fields[c] = gradient_unit(sum / total + fc.noise_scale * noise[c]);
    }
    vec3 blended_fields = fc.mode == 0u ? vec3(0.0) : blend_codes(fc.mode, vec3(p.rgb), fields * 65535.0);
    uvec4 out_texel;
    for (int c = 0; c < 3; ++c) {
        float field = fields[c];
        float picture = float(p[c]) / 65535.0;
        float blended = fc.mode == 0u ? field : blended_fields[c] / 65535.0;
        precise float colour =
            a_o <= 0.0 ? 0.0 : (picture * h * (1.0 - o) + field * o * (1.0 - h) + blended * o * h) / a_o;
        out_texel[c] = uint(floor(gradient_unit(colour) * 65535.0 + 0.5));
    }
    out_texel.a = uint(floor(gradient_unit(a_o) * 65535.0 + 0.5));
    imageStore(gradient_output, g, out_texel);
}
#endif

// ---------------------------------------------------------------------------
// The 23 blend modes of the compositor, the adjustment mix and the
// four-colour gradient, on colours in 16-bit code units (0 to 65535) rather
// than in fractions: the differences of whole codes stay exact in single
// precision, so the divisions of the dodge, burn and hue modes do not
// magnify rounding errors. Each threshold and floor of the fraction form is
// the same value times 65535.

#if defined(TAVIK_KERNEL_adjustment_mix) || defined(TAVIK_KERNEL_four_color_gradient) || \
    defined(TAVIK_KERNEL_layer_composite) || defined(TAVIK_KERNEL_layer_composite_rgba8)
const float kBlendFull = 65535.0;
const float kBlendHalf = 32767.5;
const float kBlendFloor = 0.065535; // 1e-6 of the full range
float blend_unit(float v) { return clamp(v, 0.0, kBlendFull); }
float blend_luminance(vec3 c) {
    precise float l = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    return l;
}
float blend_saturation(vec3 c) {
    precise float s = max(max(c.r, c.g), c.b) - min(min(c.r, c.g), c.b);
    return s;
}
vec3 blend_set_saturation(vec3 c, float s) {
    float high = max(max(c.r, c.g), c.b);
    float low = min(min(c.r, c.g), c.b);
    precise float range = high - low;
    precise vec3 out_colour = range > 0.0 ? (c - vec3(low)) * s / range : vec3(0.0);
    return out_colour;
}
vec3 blend_set_luminance(vec3 c, float l) {
    precise float d = l - blend_luminance(c);
    precise vec3 o = c + vec3(d);
    float lum = blend_luminance(o);
    float low = min(min(o.r, o.g), o.b);
    float high = max(max(o.r, o.g), o.b);
    if (low < 0.0) {
        precise vec3 lowered = vec3(lum) + (o - vec3(lum)) * lum / max(lum - low, kBlendFloor);
        o = lowered;
    }
    if (high > kBlendFull) {
        precise vec3 raised = vec3(lum) + (o - vec3(lum)) * (kBlendFull - lum) / max(high - lum, kBlendFloor);
        o = raised;
    }
    return o;
}
float blend_soft_light_d(float b) {
    precise float u = b / kBlendFull;
    precise float d = b <= 16383.75 ? ((16.0 * u - 12.0) * u + 4.0) * u * kBlendFull : sqrt(b * kBlendFull);
    return d;
}
float blend_separable(uint mode, float b, float s) {
    precise float bc = kBlendFull - b;
    precise float sc = kBlendFull - s;
    precise float r;
    switch (mode) {
    case 1u: r = b * s / kBlendFull; break;
    case 2u: r = kBlendFull - bc * sc / kBlendFull; break;
    case 3u: r = b < kBlendHalf ? 2.0 * b * s / kBlendFull : kBlendFull - 2.0 * bc * sc / kBlendFull; break;
    case 4u: r = min(b + s, kBlendFull); break;
    case 5u:
        r = s <= kBlendHalf ? b - (sc - s) / kBlendFull * b * bc / kBlendFull
                            : b + (s - sc) / kBlendFull * (blend_soft_light_d(b) - b);
        break;
    case 6u: r = s < kBlendHalf ? 2.0 * b * s / kBlendFull : kBlendFull - 2.0 * bc * sc / kBlendFull; break;
    case 7u:
        r = blend_unit(s < kBlendHalf ? kBlendFull - kBlendFull * (bc / max(2.0 * s, kBlendFloor))
                                      : kBlendFull * (b / max(2.0 * sc, kBlendFloor)));
        break;
    case 8u: r = blend_unit(b + 2.0 * s - kBlendFull); break;
    case 9u: r = s < kBlendHalf ? min(b, 2.0 * s) : max(b, 2.0 * s - kBlendFull); break;
    case 10u: r = b + s >= 65534.5 ? kBlendFull : 0.0; break;
    case 11u: r = max(b, s); break;
    case 12u: r = blend_unit(kBlendFull * (b / max(sc, kBlendFloor))); break;
    case 13u: r = min(b, s); break;
    case 14u: r = blend_unit(kBlendFull - kBlendFull * (bc / max(s, kBlendFloor))); break;
    case 15u: r = blend_unit(b + s - kBlendFull); break;
    case 16u: r = abs(b - s); break;
    case 17u: r = b + s - 2.0 * b * s / kBlendFull; break;
    case 18u: r = max(b - s, 0.0); break;
    default: r = s; break;
    }
    return r;
}
// Backdrop b and source s in code units; the blended colour (not clamped,
// as the CPU leaves it).
vec3 blend_codes(uint mode, vec3 b, vec3 s) {
    switch (mode) {
    case 19u: return blend_set_luminance(blend_set_saturation(s, blend_saturation(b)), blend_luminance(b));
    case 20u: return blend_set_luminance(blend_set_saturation(b, blend_saturation(s)), blend_luminance(b));
    case 21u: return blend_set_luminance(s, blend_luminance(b));
    case 22u: return blend_set_luminance(b, blend_luminance(s));
    default: return vec3(blend_separable(mode, b.r, s.r), blend_separable(mode, b.g, s.g), blend_separable(mode, b.b, s.b));
    }
}
#endif

// ---------------------------------------------------------------------------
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
// Geometric warps: corner pin (also the basic 3D card and the stabiliser's
// projective correction), the basic 3D highlight, the stabiliser's mesh,
// magnify and the slanted mirror; and, with the same arithmetic, the
// primaries' uniform gamma and the ultra key. Their CPU kernels compute in
// double, so these do too, with the integer doubles above: every product,
// quotient and sum rounds once to nearest even as the CPU's does, in the
// CPU's order, and the results are the same codes. Doubles arrive as their
// two words, low word first.

#ifdef TAVIK_GEOMETRY_DOUBLES
const SoftDouble kSdZero = SoftDouble(false, 0, uvec2(0u));
// 2^k.
SoftDouble sd_power_of_two(int k) { return SoftDouble(false, k - 52, uvec2(0u, 0x100000u)); }
SoftDouble sd_word_pair(uint low, uint high) { return sd_from_bits(low, high); }
SoftDouble sd_from_int(int v) {
    SoftDouble r = sd_from_uint(uint(abs(v)));
    r.neg = v < 0;
    return r;
}
SoftDouble sd_sub(SoftDouble a, SoftDouble b) { return sd_add(a, sd_negated(b)); }
SoftDouble sd_mul(SoftDouble a, SoftDouble b) {
    if (sd_zero(a) || sd_zero(b)) return kSdZero;
    uint p00h;
    uint p00l;
    uint p01h;
    uint p01l;
    uint p10h;
    uint p10l;
    uint p11h;
    uint p11l;
    umulExtended(a.m.x, b.m.x, p00h, p00l);
    umulExtended(a.m.x, b.m.y, p01h, p01l);
    umulExtended(a.m.y, b.m.x, p10h, p10l);
    umulExtended(a.m.y, b.m.y, p11h, p11l);
    uint c1;
    uint c2;
    uint c3;
    uint c4;
    uint c5;
    uint w1 = uaddCarry(p00h, p01l, c1);
    w1 = uaddCarry(w1, p10l, c2);
    uint w2 = uaddCarry(p01h, p10h, c3);
    w2 = uaddCarry(w2, p11l, c4);
    w2 = uaddCarry(w2, c1 + c2, c5);
    uvec3 w = uvec3(w1, w2, p11h + c3 + c4 + c5);
    // The lowest word lies far below the rounding position: it only
    // matters as a sticky bit.
    if (p00l != 0u) w.x |= 1u;
    return sd_round(a.neg != b.neg, a.e + b.e + 32, w);
}
// a / b for b not zero: 56 quotient bits by restoring division, the
// remainder as the sticky bit.
SoftDouble sd_div(SoftDouble a, SoftDouble b) {
    if (sd_zero(a)) return kSdZero;
    uvec2 r = a.m;
    uvec2 q = uvec2(0u);
    for (int i = 0; i < 56; ++i) {
        q = uvec2(q.x << 1u, (q.y << 1u) | (q.x >> 31u));
        if (r.y > b.m.y || (r.y == b.m.y && r.x >= b.m.x)) {
            uint borrow;
            r.x = usubBorrow(r.x, b.m.x, borrow);
            r.y = r.y - b.m.y - borrow;
            q.x |= 1u;
        }
        r = uvec2(r.x << 1u, (r.y << 1u) | (r.x >> 31u));
    }
    if (r.x != 0u || r.y != 0u) q.x |= 1u;
    return sd_round(a.neg != b.neg, a.e - b.e - 55, uvec3(q, 0u));
}
// -1, 0 or 1 as a is below, equal to or above b (every value is normalised).
int sd_compare(SoftDouble a, SoftDouble b) {
    bool az = sd_zero(a);
    bool bz = sd_zero(b);
    if (az && bz) return 0;
    if (az) return b.neg ? 1 : -1;
    if (bz) return a.neg ? -1 : 1;
    if (a.neg != b.neg) return a.neg ? -1 : 1;
    int magnitude = 0;
    if (a.e != b.e) {
        magnitude = a.e > b.e ? 1 : -1;
    } else if (a.m.y != b.m.y) {
        magnitude = a.m.y > b.m.y ? 1 : -1;
    } else if (a.m.x != b.m.x) {
        magnitude = a.m.x > b.m.x ? 1 : -1;
    }
    return a.neg ? -magnitude : magnitude;
}
bool sd_less(SoftDouble a, SoftDouble b) { return sd_compare(a, b) < 0; }
SoftDouble sd_abs(SoftDouble a) {
    a.neg = false;
    return a;
}
// The floor of a value of magnitude below 2^31.
int sd_floor(SoftDouble a) {
    if (sd_zero(a)) return 0;
    uint whole = a.e >= 0 ? a.m.x << uint(a.e) : shr96(uvec3(a.m, 0u), -a.e).x;
    bool fraction = a.e < 0 && low_bits_set(uvec3(a.m, 0u), -a.e);
    return a.neg ? -int(whole) - (fraction ? 1 : 0) : int(whole);
}

// Premultiplied colour on the 16-bit scale: r, g, b, a. Kernels loop over
// channels and taps rather than repeat a step, which keeps the inlined
// integer doubles (and the shader compiler's time) small.
struct SdTap {
    SoftDouble c[4];
};
SdTap sd_no_tap() { return SdTap(SoftDouble[4](kSdZero, kSdZero, kSdZero, kSdZero)); }
SdTap sd_tap_lerp(SdTap from, SdTap to, SoftDouble t) {
    if (sd_zero(t)) return from;
    SdTap r;
    for (int k = 0; k < 4; ++k) r.c[k] = sd_add(from.c[k], sd_mul(t, sd_sub(to.c[k], from.c[k])));
    return r;
}
SdTap sd_premultiplied(uvec4 p) {
    SdTap r;
    r.c[3] = sd_from_uint(p.a);
    SoftDouble scale = p.a == 65535u ? sd_from_uint(1u) : sd_div(r.c[3], sd_from_uint(65535u));
    for (int k = 0; k < 3; ++k) r.c[k] = sd_mul(sd_from_uint(p[k]), scale);
    return r;
}
// Bilinear mix of taps (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1): the
// two rows, then between them (a row mixed by 0 is the row itself).
SdTap sd_bilinear(SdTap taps[4], SoftDouble fx, SoftDouble fy) {
    SdTap rows[2];
    int count = sd_zero(fy) ? 1 : 2;
    for (int i = 0; i < count; ++i) rows[i] = sd_tap_lerp(taps[2 * i], taps[2 * i + 1], fx);
    return count == 1 ? rows[0] : sd_tap_lerp(rows[0], rows[1], fy);
}
// ((a0 x0 + a1 x1) + a2 x2), each step rounded as the CPU's.
SoftDouble sd_dot3(SoftDouble a[3], SoftDouble x[3]) {
    SoftDouble sum = kSdZero;
    for (int i = 0; i < 3; ++i) sum = sd_add(sum, sd_mul(a[i], x[i]));
    return sum;
}
SoftDouble sd_from_float(float f) {
    uint bits = floatBitsToUint(f);
    int field = int((bits >> 23u) & 0xffu);
    if (field == 0) return kSdZero;
    uint significand = (bits & 0x7fffffu) | 0x800000u;
    return SoftDouble((bits >> 31u) != 0u, field - 179, uvec2(significand << 29u, significand >> 3u));
}
// The square root by Newton steps from a single-precision start: within
// one unit in the last place (where the CPU calls sqrt or hypot).
SoftDouble sd_sqrt(SoftDouble sum) {
    if (sd_zero(sum) || sum.neg) return kSdZero;
    float approximate = sqrt(ldexp(float(sum.m.y), sum.e + 32));
    SoftDouble root = sd_from_float(approximate);
    for (int i = 0; i < 3; ++i) root = sd_mul(sd_add(root, sd_div(sum, root)), sd_power_of_two(-1));
    return root;
}
// Rounded half away from zero, for a value at least 0.
uint sd_round_half_away(SoftDouble v) {
    if (sd_zero(v) || v.neg) return 0u;
    int whole = sd_floor(v);
    return uint(whole) + (sd_less(sd_sub(v, sd_from_int(whole)), sd_power_of_two(-1)) ? 0u : 1u);
}
// A channel's 16-bit code: 0 at or below 0, 65535 at or above, else the
// value plus one half, cut.
uint sd_channel_code(SoftDouble v) {
    if (sd_zero(v) || v.neg) return 0u;
    if (!sd_less(v, sd_from_uint(65535u))) return 65535u;
    return uint(sd_floor(sd_add(v, sd_power_of_two(-1))));
}
// Un-premultiplies a tap: alpha clamped, colours times 65535 / alpha (1 at
// full alpha, 0 at none).
uvec4 sd_stored_tap(SdTap tap) {
    SoftDouble full = sd_from_uint(65535u);
    SoftDouble alpha = tap.c[3];
    if (sd_zero(alpha) || alpha.neg) return uvec4(0u);
    bool opaque = !sd_less(alpha, full);
    SoftDouble factor = opaque ? sd_from_uint(1u) : sd_div(full, alpha);
    tap.c[3] = opaque ? full : alpha;
    uvec4 codes;
    for (int k = 0; k < 4; ++k) codes[k] = sd_channel_code(k < 3 ? sd_mul(tap.c[k], factor) : tap.c[3]);
    return codes;
}
#endif

// The warps' bilinear tap at normalised source position (s, t), clamped into
// the picture, pixel centres at +0.5 (as the CPU's source picture samples).
#if defined(TAVIK_KERNEL_corner_pin) || defined(TAVIK_KERNEL_warp_mesh)
layout(binding = 0) uniform usampler2D warp_source;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D warp_output;
SdTap warp_sample(SoftDouble s, SoftDouble t) {
    ivec2 size = textureSize(warp_source, 0);
    SoftDouble unit[2] = SoftDouble[2](s, t);
    SoftDouble fraction[2];
    ivec2 first;
    ivec2 second;
    for (int axis = 0; axis < 2; ++axis) {
        SoftDouble v = unit[axis];
        v = sd_less(v, kSdZero) ? kSdZero : (sd_less(sd_from_uint(1u), v) ? sd_from_uint(1u) : v);
        SoftDouble p = sd_sub(sd_mul(v, sd_from_int(size[axis])), sd_power_of_two(-1));
        if (sd_less(p, kSdZero)) p = kSdZero;
        SoftDouble last = sd_from_int(size[axis] - 1);
        if (sd_less(last, p)) p = last;
        first[axis] = sd_floor(p);
        second[axis] = first[axis] + 1 == size[axis] ? first[axis] : first[axis] + 1;
        fraction[axis] = sd_sub(p, sd_from_int(first[axis]));
    }
    SdTap taps[4];
    for (int k = 0; k < 4; ++k) {
        ivec2 at = ivec2((k & 1) != 0 ? second.x : first.x, (k & 2) != 0 ? second.y : first.y);
        taps[k] = sd_premultiplied(texelFetch(warp_source, at, 0));
    }
    return sd_bilinear(taps, fraction[0], fraction[1]);
}
#endif

#ifdef TAVIK_KERNEL_corner_pin
layout(std430, binding = 0) readonly buffer CornerPinParams {
    // inverse_x, inverse_y, inverse_w (3 each), edge_a, edge_b, edge_c,
    // edge_half_pixel (4 each), then 1e-12 and 1 + 1e-12.
    uint doubles[54];
    int renderable;
    int edge_repeat;
    int output_x0;
    int output_x1;
    int output_y0;
    int output_y1;
    uint width;
    uint height;
} cp;
SoftDouble corner_value(int index) { return sd_word_pair(cp.doubles[2 * index], cp.doubles[2 * index + 1]); }
// a * x + b * y + c with the packed doubles a, b, c.
SoftDouble corner_affine(int a, int b, int c, SoftDouble x, SoftDouble y) {
    SoftDouble factors[3] = SoftDouble[3](corner_value(a), corner_value(b), corner_value(c));
    return sd_dot3(factors, SoftDouble[3](x, y, sd_from_uint(1u)));
}
SdTap corner_sample(SoftDouble x, SoftDouble y) {
    SoftDouble tiny = corner_value(25);
    // w, then the numerators of s and t.
    SoftDouble mapped[3];
    for (int row = 0; row < 3; ++row) {
        int first = row == 0 ? 6 : 3 * (row - 1);
        mapped[row] = corner_affine(first, first + 1, first + 2, x, y);
    }
    SoftDouble w = mapped[0];
    if (!sd_less(tiny, sd_abs(w))) return sd_no_tap();
    for (int row = 1; row < 3; ++row) mapped[row] = sd_div(mapped[row], w);
    SoftDouble s = mapped[1];
    SoftDouble t = mapped[2];
    if (cp.edge_repeat != 0) {
        if (!sd_less(tiny, w)) return sd_no_tap();
    } else {
        SoftDouble below = sd_negated(tiny);
        SoftDouble above = corner_value(26);
        if (sd_less(s, below) || sd_less(above, s) || sd_less(t, below) || sd_less(above, t)) return sd_no_tap();
    }
    return warp_sample(s, t);
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= cp.width || uint(g.y) >= cp.height) return;
    if (cp.renderable == 0 || g.x < cp.output_x0 || g.x >= cp.output_x1 || g.y < cp.output_y0 ||
        g.y >= cp.output_y1) {
        imageStore(warp_output, g, uvec4(0u));
        return;
    }
    SoftDouble half_pixel = sd_power_of_two(-1);
    SoftDouble cx = sd_add(sd_from_int(g.x), half_pixel);
    SoftDouble cy = sd_add(sd_from_int(g.y), half_pixel);
    bool straddles = false;
    if (cp.edge_repeat == 0) {
        for (int k = 0; k < 4; ++k) {
            SoftDouble distance = corner_affine(9 + k, 13 + k, 17 + k, cx, cy);
            SoftDouble half_extent = corner_value(21 + k);
            if (sd_less(distance, sd_negated(half_extent))) {
                imageStore(warp_output, g, uvec4(0u));
                return;
            }
            straddles = straddles || sd_less(distance, half_extent);
        }
    }
    // A pixel across an edge is the mean of four samples at a quarter pixel
    // from its centre.
    SoftDouble quarter = sd_power_of_two(-2);
    SdTap colour = sd_no_tap();
    int samples = straddles ? 4 : 1;
    for (int i = 0; i < samples; ++i) {
        SoftDouble x = cx;
        SoftDouble y = cy;
        if (straddles) {
            x = sd_add(cx, (i & 1) != 0 ? quarter : sd_negated(quarter));
            y = sd_add(cy, (i & 2) != 0 ? quarter : sd_negated(quarter));
        }
        SdTap sub = corner_sample(x, y);
        if (!straddles) {
            colour = sub;
            break;
        }
        for (int k = 0; k < 4; ++k) colour.c[k] = sd_add(colour.c[k], sd_mul(quarter, sub.c[k]));
    }
    imageStore(warp_output, g, sd_stored_tap(colour));
}
#endif

#ifdef TAVIK_KERNEL_basic_3d_specular
layout(std430, binding = 0) readonly buffer Basic3dSpecularParams {
    // centre x, centre y, radius, intensity
    uint doubles[8];
    uint width;
    uint height;
} bs;
layout(binding = 0) uniform usampler2D specular_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D specular_output;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= bs.width || uint(g.y) >= bs.height) return;
    uvec4 p = texelFetch(specular_input, g, 0);
    SoftDouble radius = sd_word_pair(bs.doubles[4], bs.doubles[5]);
    SoftDouble radius_squared = sd_mul(radius, radius);
    SoftDouble half_pixel = sd_power_of_two(-1);
    SoftDouble height = sd_from_uint(bs.height);
    SoftDouble dy = sd_sub(sd_div(sd_add(sd_from_int(g.y), half_pixel), height), sd_word_pair(bs.doubles[2], bs.doubles[3]));
    SoftDouble dx = sd_div(sd_sub(sd_add(sd_from_int(g.x), half_pixel),
                                  sd_mul(sd_from_uint(bs.width), sd_word_pair(bs.doubles[0], bs.doubles[1]))),
                           height);
    SoftDouble r2 = sd_add(sd_mul(dx, dx), sd_mul(dy, dy));
    if (!sd_less(r2, radius_squared) || p.a == 0u) {
        imageStore(specular_output, g, p);
        return;
    }
    SoftDouble falloff = sd_sub(sd_from_uint(1u), sd_div(r2, radius_squared));
    SoftDouble weight = sd_mul(sd_mul(sd_mul(falloff, falloff), falloff), sd_word_pair(bs.doubles[6], bs.doubles[7]));
    SoftDouble full = sd_from_uint(65535u);
    uvec4 result = p;
    for (int c = 0; c < 3; ++c) {
        SoftDouble value = sd_from_uint(p[c]);
        result[c] = sd_round_half_away(sd_add(sd_mul(weight, sd_sub(full, value)), value));
    }
    imageStore(specular_output, g, result);
}
#endif

#ifdef TAVIK_KERNEL_warp_mesh
layout(std430, binding = 0) readonly buffer WarpMeshParams {
    uint epsilon_low;
    uint epsilon_high;
    uint tile;
    uint width;
    uint height;
} wm;
// Per triangle: planes row = c0, c2, c4, c1, c3, c5, u0, u1, u2, v0, v1,
// v2 (two doubles a texel); bounds = x0, x1, y0, y1. Per tile: bins =
// first slot and count of its triangles in indices (4096 slots a row).
layout(binding = 2) uniform usampler2D warp_mesh_planes;
layout(binding = 3) uniform usampler2D warp_mesh_bounds;
layout(binding = 4) uniform usampler2D warp_mesh_bins;
layout(binding = 5) uniform usampler2D warp_mesh_indices;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= wm.width || uint(g.y) >= wm.height) return;
    uvec2 bin = texelFetch(warp_mesh_bins, g / int(wm.tile), 0).xy;
    SoftDouble half_pixel = sd_power_of_two(-1);
    SoftDouble centre[3] = SoftDouble[3](sd_add(sd_from_int(g.x), half_pixel), sd_add(sd_from_int(g.y), half_pixel),
                                         sd_from_uint(1u));
    SoftDouble below = sd_negated(sd_word_pair(wm.epsilon_low, wm.epsilon_high));
    for (uint i = 0u; i < bin.y; ++i) {
        uint slot = bin.x + i;
        int triangle = int(texelFetch(warp_mesh_indices, ivec2(int(slot % 4096u), int(slot / 4096u)), 0).x);
        ivec4 box = ivec4(texelFetch(warp_mesh_bounds, ivec2(triangle, 0), 0));
        if (g.x < box.x || g.x >= box.y || g.y < box.z || g.y >= box.w) continue;
        SoftDouble values[12];
        for (int k = 0; k < 6; ++k) {
            uvec4 t = texelFetch(warp_mesh_planes, ivec2(k, triangle), 0);
            values[2 * k] = sd_word_pair(t.x, t.y);
            values[2 * k + 1] = sd_word_pair(t.z, t.w);
        }
        // b0 and b1 from the pixel centre, then u and v from b0, b1, b2.
        SoftDouble weights[3];
        SoftDouble mapped[2];
        bool inside = true;
        for (int row = 0; row < 4 && inside; ++row) {
            SoftDouble factors[3] = SoftDouble[3](values[3 * row], values[3 * row + 1], values[3 * row + 2]);
            SoftDouble r = sd_dot3(factors, row < 2 ? centre : weights);
            if (row < 2) {
                weights[row] = r;
            } else {
                mapped[row - 2] = r;
            }
            if (row == 1) {
                weights[2] = sd_sub(sd_sub(sd_from_uint(1u), weights[0]), weights[1]);
                inside = !sd_less(weights[0], below) && !sd_less(weights[1], below) && !sd_less(weights[2], below);
            }
        }
        if (!inside) continue;
        imageStore(warp_output, g, sd_stored_tap(warp_sample(mapped[0], mapped[1])));
        return;
    }
    // No triangle takes the pixel: transparent.
    imageStore(warp_output, g, uvec4(0u));
}
#endif

#ifdef TAVIK_KERNEL_magnify
layout(std430, binding = 0) readonly buffer MagnifyParams {
    // centre x and y in pixels, sample aspect, magnification, size, and
    // the soft edge min(feather, size)
    uint doubles[12];
    uint square;
    int output_x0;
    int output_x1;
    int output_y0;
    int output_y1;
    uint width;
    uint height;
} mg;
layout(binding = 0) uniform usampler2D magnify_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D magnify_output;
SoftDouble magnify_value(int index) { return sd_word_pair(mg.doubles[2 * index], mg.doubles[2 * index + 1]); }
// A premultiplied tap of the picture; transparent outside it.
SdTap magnify_tap(ivec2 at) {
    if (at.x < 0 || at.y < 0 || uint(at.x) >= mg.width || uint(at.y) >= mg.height) return sd_no_tap();
    return sd_premultiplied(texelFetch(magnify_input, at, 0));
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= mg.width || uint(g.y) >= mg.height) return;
    uvec4 source = texelFetch(magnify_input, g, 0);
    if (g.x < mg.output_x0 || g.x >= mg.output_x1 || g.y < mg.output_y0 || g.y >= mg.output_y1) {
        imageStore(magnify_output, g, source);
        return;
    }
    SoftDouble centre[2] = SoftDouble[2](magnify_value(0), magnify_value(1));
    SoftDouble size = magnify_value(4);
    SoftDouble edge = magnify_value(5);
    // Offsets from the centre: (j - cx), (i - cy).
    SoftDouble offset[2] = SoftDouble[2](sd_sub(sd_from_int(g.x), centre[0]), sd_sub(sd_from_int(g.y), centre[1]));
    SoftDouble dx = sd_mul(offset[0], magnify_value(2));
    SoftDouble dy = offset[1];
    SoftDouble n = mg.square != 0u ? (sd_less(sd_abs(dx), sd_abs(dy)) ? sd_abs(dy) : sd_abs(dx)) : sd_sqrt(sd_add(sd_mul(dx, dx), sd_mul(dy, dy)));
    if (sd_less(size, n)) {
        imageStore(magnify_output, g, source);
        return;
    }
    SoftDouble q = sd_from_uint(1u);
    if (!sd_zero(edge) && sd_less(sd_sub(size, edge), n)) {
        SoftDouble m = sd_div(sd_sub(size, n), edge);
        q = sd_mul(sd_mul(m, m), sd_sub(sd_from_uint(3u), sd_mul(sd_from_uint(2u), m)));
    }
    if (sd_zero(q) || q.neg) {
        imageStore(magnify_output, g, source);
        return;
    }
    // The magnified position c + (p - c) / magnification, per axis.
    SoftDouble fraction[2];
    ivec2 base;
    for (int axis = 0; axis < 2; ++axis) {
        SoftDouble p = sd_add(centre[axis], sd_div(offset[axis], magnify_value(3)));
        base[axis] = sd_floor(p);
        fraction[axis] = sd_sub(p, sd_from_int(base[axis]));
    }
    // Taps 0..3 around the magnified position, then the pixel's own.
    SdTap taps[5];
    for (int k = 0; k < 5; ++k) taps[k] = magnify_tap(k == 4 ? g : base + ivec2(k & 1, k >> 1));
    SdTap magnified = sd_bilinear(SdTap[4](taps[0], taps[1], taps[2], taps[3]), fraction[0], fraction[1]);
    imageStore(magnify_output, g, sd_stored_tap(sd_tap_lerp(taps[4], magnified, q)));
}
#endif

#ifdef TAVIK_KERNEL_mirror
layout(std430, binding = 0) readonly buffer MirrorParams {
    // centre x, centre y, cos and sin of the angle, sample aspect
    uint doubles[10];
    uint width;
    uint height;
} ms;
layout(binding = 0) uniform usampler2D mirror_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D mirror_output;
// Per row: the first and end column of the side that is rewritten.
layout(binding = 2) uniform usampler2D mirror_rows;
SoftDouble mirror_value(int index) { return sd_word_pair(ms.doubles[2 * index], ms.doubles[2 * index + 1]); }
// Taps of the untouched source, transparent outside the picture: the
// reflected point lies on the kept side, so its taps reach at most one band
// into the rewritten side, which the CPU copies before rewriting.
SdTap mirror_tap(ivec2 at) {
    if (at.x < 0 || at.y < 0 || uint(at.x) >= ms.width || uint(at.y) >= ms.height) return sd_no_tap();
    return sd_premultiplied(texelFetch(mirror_input, at, 0));
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= ms.width || uint(g.y) >= ms.height) return;
    ivec2 span = ivec2(texelFetch(mirror_rows, ivec2(0, g.y), 0).xy);
    if (g.x < span.x || g.x >= span.y) {
        imageStore(mirror_output, g, texelFetch(mirror_input, g, 0));
        return;
    }
    SoftDouble aspect = mirror_value(4);
    SoftDouble cosine = mirror_value(2);
    SoftDouble sine = mirror_value(3);
    SoftDouble position[2] = SoftDouble[2](sd_from_int(g.x), sd_from_int(g.y));
    SoftDouble h = sd_add(sd_mul(sd_mul(sd_sub(position[0], mirror_value(0)), aspect), cosine),
                          sd_mul(sd_sub(position[1], mirror_value(1)), sine));
    SoftDouble twice = sd_mul(sd_from_uint(2u), h);
    // The reflected point: x - 2 h cos / aspect, y - 2 h sin.
    SoftDouble fraction[2];
    ivec2 base;
    for (int axis = 0; axis < 2; ++axis) {
        SoftDouble step = axis == 0 ? sd_div(sd_mul(twice, cosine), aspect) : sd_mul(twice, sine);
        SoftDouble p = sd_sub(position[axis], step);
        base[axis] = sd_floor(p);
        fraction[axis] = sd_sub(p, sd_from_int(base[axis]));
    }
    SdTap taps[4];
    for (int k = 0; k < 4; ++k) taps[k] = mirror_tap(base + ivec2(k & 1, k >> 1));
    imageStore(mirror_output, g, sd_stored_tap(sd_bilinear(taps, fraction[0], fraction[1])));
}
#endif

// ---------------------------------------------------------------------------
// Primaries with the uniform gamma: the range tables, the studio-range
// Y'CbCr round trip through the luma and chroma curves in double as on the
// CPU, then the offset tables.

#ifdef TAVIK_KERNEL_primaries_uniform_gamma
layout(std430, binding = 0) readonly buffer PrimariesUniformGammaParams {
    // 9 forward weights, 5 inverse ones
    uint doubles[28];
    // 256 codes each, four a word, lowest byte first
    uint luma[64];
    uint chroma[64];
    // table rows of the range tables (r, g, b), then of the offset tables
    uint rows[6];
    uint width;
    uint height;
} pg;
layout(binding = 0) uniform usampler2D primaries_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D primaries_output;
layout(binding = 2) uniform usampler2D primaries_range;
layout(binding = 3) uniform usampler2D primaries_offset;
SoftDouble primaries_value(int index) { return sd_word_pair(pg.doubles[2 * index], pg.doubles[2 * index + 1]); }
int primaries_curve(bool luma, int n) {
    uint word = luma ? pg.luma[n >> 2] : pg.chroma[n >> 2];
    return int((word >> uint(8 * (n & 3))) & 255u);
}
// The curve at v, clamped to 0..255, linear between its codes.
SoftDouble primaries_curve_at(bool luma, SoftDouble v) {
    if (sd_less(v, kSdZero)) v = kSdZero;
    if (sd_less(sd_from_uint(255u), v)) v = sd_from_uint(255u);
    int n = sd_floor(v);
    if (n >= 255) return sd_from_int(primaries_curve(luma, 255));
    int low = primaries_curve(luma, n);
    SoftDouble step = sd_mul(sd_sub(v, sd_from_int(n)), sd_from_int(primaries_curve(luma, n + 1) - low));
    return sd_add(sd_from_int(low), step);
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= pg.width || uint(g.y) >= pg.height) return;
    uvec4 p = texelFetch(primaries_input, g, 0);
    SoftDouble unit[3];
    for (int c = 0; c < 3; ++c) {
        uint code = texelFetch(primaries_range, ivec2(int(p[c] & 255u), int((p[c] >> 8u) + pg.rows[c])), 0).r;
        unit[c] = sd_div(sd_div(sd_from_uint(code), sd_from_uint(257u)), sd_from_uint(255u));
    }
    // Y', Cb, Cr through their curves.
    SoftDouble curved[3];
    for (int k = 0; k < 3; ++k) {
        SoftDouble sum = sd_from_uint(k == 0 ? 16u : 128u);
        for (int c = 0; c < 3; ++c) sum = sd_add(sum, sd_mul(primaries_value(3 * k + c), unit[c]));
        curved[k] = primaries_curve_at(k == 0, sum);
    }
    SoftDouble l = sd_mul(sd_sub(curved[0], sd_from_uint(16u)), primaries_value(9));
    SoftDouble cb = sd_sub(curved[1], sd_from_uint(128u));
    SoftDouble cr = sd_sub(curved[2], sd_from_uint(128u));
    // R = l + w1 Cr, G = (l + w2 Cb) + w3 Cr, B = l + w4 Cb.
    uvec4 result = p;
    for (int c = 0; c < 3; ++c) {
        SoftDouble v = sd_add(l, sd_mul(primaries_value(c == 2 ? 13 : 10 + c), c == 0 ? cr : cb));
        if (c == 1) v = sd_add(v, sd_mul(primaries_value(12), cr));
        if (sd_less(v, kSdZero)) v = kSdZero;
        if (sd_less(sd_from_uint(255u), v)) v = sd_from_uint(255u);
        uint code = sd_round_half_away(sd_mul(v, sd_from_uint(257u)));
        result[c] = texelFetch(primaries_offset, ivec2(int(code & 255u), int((code >> 8u) + pg.rows[3 + c])), 0).r;
    }
    imageStore(primaries_output, g, result);
}
#endif

// ---------------------------------------------------------------------------
// Ultra key: the matte and the chroma distance as R32UI planes (16-bit
// codes), the choke and soften passes between them, then the final
// composite; in integer doubles on normalised values, as the CPU computes.

#if defined(TAVIK_KERNEL_ultra_key_matte) || defined(TAVIK_KERNEL_ultra_key_neighbourhood) || \
    defined(TAVIK_KERNEL_ultra_key_final)
layout(std430, binding = 0) readonly buffer UltraKeyParams {
    // 0 choke radius, 1 soften radius, 2 key luma, 3 key Cb, 4 key Cr, 5 match
    // inner, 6 match outer, 7 transparency, 8 highlight, 9 shadow, 10 pedestal,
    // 11 contrast gain, 12 midpoint, 13..15 spill axis, 16 spill radius,
    // 17 spill amount, 18 desaturate, 19 luma restore, 20 saturation scale,
    // 21 hue offset, 22 luminance scale; constants 23..25 luma weights of r,
    // g, b, 26 1/6, 27 2/3, 28 1/3, 29 1.5, 30 0.25; 31 the pass's radius
    uint doubles[64];
    int taps;
    uint choke;
    uint vertical;
    uint output_mode;
    int hsl_identity;
    int matte_cleanup;
    uint width;
    uint height;
} uk;
SoftDouble uk_value(int index) { return sd_word_pair(uk.doubles[2 * index], uk.doubles[2 * index + 1]); }
SoftDouble uk_one() { return sd_from_uint(1u); }
SoftDouble uk_clamp01(SoftDouble v) {
    if (sd_less(v, kSdZero)) return kSdZero;
    return sd_less(uk_one(), v) ? uk_one() : v;
}
// b * 0.0722 + (g * 0.7152 + r * 0.2126)
SoftDouble uk_luma(SoftDouble c[3]) {
    return sd_add(sd_mul(c[2], uk_value(25)), sd_add(sd_mul(c[1], uk_value(24)), sd_mul(c[0], uk_value(23))));
}
SoftDouble uk_distance(SoftDouble c[3]) {
    SoftDouble y = uk_luma(c);
    SoftDouble cb = sd_sub(sd_sub(c[2], y), uk_value(3));
    SoftDouble cr = sd_sub(sd_sub(c[0], y), uk_value(4));
    return sd_sqrt(sd_add(sd_mul(cb, cb), sd_mul(cr, cr)));
}
SoftDouble uk_smooth(SoftDouble e0, SoftDouble e1, SoftDouble v) {
    SoftDouble s = uk_clamp01(sd_div(sd_sub(v, e0), sd_sub(e1, e0)));
    return sd_mul(sd_mul(s, s), sd_sub(sd_from_uint(3u), sd_mul(sd_from_uint(2u), s)));
}
// A unit value as a 16-bit code: 0 at or below 0, else min(v, 1) scaled and rounded.
uint uk_store(SoftDouble v) {
    if (sd_zero(v) || v.neg) return 0u;
    if (sd_less(uk_one(), v)) v = uk_one();
    return uint(sd_floor(sd_add(sd_mul(v, sd_from_uint(65535u)), sd_power_of_two(-1))));
}
void uk_unit_pixel(uvec4 p, out SoftDouble c[4]) {
    for (int k = 0; k < 4; ++k) c[k] = sd_div(sd_from_uint(p[k]), sd_from_uint(65535u));
}
#endif

#ifdef TAVIK_KERNEL_ultra_key_matte
layout(binding = 0) uniform usampler2D uk_input;
layout(binding = 1, r32ui) writeonly uniform uimage2D uk_matte;
layout(binding = 2, r32ui) writeonly uniform uimage2D uk_distance_plane;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= uk.width || uint(g.y) >= uk.height) return;
    SoftDouble px[4];
    uk_unit_pixel(texelFetch(uk_input, g, 0), px);
    SoftDouble rgb[3] = SoftDouble[3](px[0], px[1], px[2]);
    SoftDouble lum = uk_luma(rgb);
    SoftDouble d = uk_distance(rgb);
    SoftDouble match = sd_sub(uk_one(), uk_smooth(uk_value(5), uk_value(6), d));
    SoftDouble scaled = sd_mul(match, uk_value(7));
    SoftDouble a = (sd_zero(scaled) || scaled.neg) ? uk_one() : sd_sub(uk_one(), sd_less(uk_one(), scaled) ? uk_one() : scaled);
    SoftDouble dy = sd_sub(lum, uk_value(2));
    SoftDouble three_dy = sd_mul(sd_from_uint(3u), dy);
    SoftDouble restore = sd_mul(sd_add(sd_mul(uk_value(8), uk_clamp01(three_dy)),
                                       sd_mul(uk_value(9), uk_clamp01(sd_mul(sd_from_int(-3), dy)))),
                                sd_sub(uk_one(), match));
    a = sd_add(a, sd_mul(uk_clamp01(restore), sd_sub(uk_one(), a)));
    SoftDouble pedestal = uk_value(10);
    a = !sd_less(pedestal, a) ? kSdZero : sd_div(sd_sub(a, pedestal), sd_sub(uk_one(), pedestal));
    imageStore(uk_matte, g, uvec4(uk_store(a)));
    imageStore(uk_distance_plane, g, uvec4(uk_store(sd_div(d, sd_from_uint(3u)))));
}
#endif

#ifdef TAVIK_KERNEL_ultra_key_neighbourhood
layout(binding = 0) uniform usampler2D uk_from;
layout(binding = 1, r32ui) writeonly uniform uimage2D uk_to;
// Choke: the minimum of taps pulled toward the pixel's own value; soften: a
// box with fractional end weights; rows, or columns when vertical.
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= uk.width || uint(g.y) >= uk.height) return;
    SoftDouble r = uk_value(31);
    uint own_code = texelFetch(uk_from, g, 0).r;
    SoftDouble own = sd_from_uint(own_code);
    uint result = own_code;
    SoftDouble sum = kSdZero;
    SoftDouble weights = kSdZero;
    SoftDouble r_plus_one = sd_add(r, uk_one());
    for (int i = -uk.taps; i <= uk.taps; ++i) {
        ivec2 at = uk.vertical != 0u ? ivec2(g.x, clamp(g.y + i, 0, int(uk.height) - 1))
                                     : ivec2(clamp(g.x + i, 0, int(uk.width) - 1), g.y);
        SoftDouble tap = sd_from_uint(texelFetch(uk_from, at, 0).r);
        SoftDouble w = uk_clamp01(sd_sub(r_plus_one, sd_from_int(abs(i))));
        if (uk.choke != 0u) {
            SoftDouble pulled = sd_add(sd_mul(sd_sub(tap, own), w), own);
            result = min(result, uk_store(sd_div(pulled, sd_from_uint(65535u))));
        } else {
            sum = sd_add(sum, sd_mul(w, tap));
            weights = sd_add(weights, w);
        }
    }
    if (uk.choke == 0u) result = uint(sd_floor(sd_add(sd_div(sum, weights), sd_power_of_two(-1))));
    imageStore(uk_to, g, uvec4(result));
}
#endif

#ifdef TAVIK_KERNEL_ultra_key_final
layout(binding = 0) uniform usampler2D uk_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D uk_output;
layout(binding = 2) uniform usampler2D uk_matte;
layout(binding = 3) uniform usampler2D uk_distance_plane;
SoftDouble uk_hue_channel(SoftDouble p, SoftDouble q, SoftDouble t) {
    if (sd_less(t, kSdZero)) t = sd_add(t, uk_one());
    if (sd_less(uk_one(), t)) t = sd_sub(t, uk_one());
    if (sd_less(t, uk_value(26))) return sd_add(p, sd_mul(sd_mul(sd_sub(q, p), sd_from_uint(6u)), t));
    if (sd_less(t, sd_power_of_two(-1))) return q;
    if (sd_less(t, uk_value(27))) {
        return sd_add(p, sd_mul(sd_mul(sd_sub(q, p), sd_sub(uk_value(27), t)), sd_from_uint(6u)));
    }
    return p;
}
void uk_hsl_correct(inout SoftDouble c[4]) {
    SoftDouble high = c[0];
    SoftDouble low = c[0];
    for (int k = 1; k < 3; ++k) {
        if (sd_less(high, c[k])) high = c[k];
        if (sd_less(c[k], low)) low = c[k];
    }
    SoftDouble l = sd_div(sd_add(high, low), sd_from_uint(2u));
    SoftDouble h = kSdZero;
    SoftDouble s = kSdZero;
    SoftDouble delta = sd_sub(high, low);
    if (!sd_zero(delta) && !delta.neg) {
        s = sd_less(sd_power_of_two(-1), l) ? sd_div(delta, sd_sub(sd_sub(sd_from_uint(2u), high), low))
                                            : sd_div(delta, sd_add(high, low));
        if (sd_compare(high, c[0]) == 0) {
            h = sd_add(sd_div(sd_sub(c[1], c[2]), delta), sd_less(c[1], c[2]) ? sd_from_uint(6u) : kSdZero);
        } else if (sd_compare(high, c[1]) == 0) {
            h = sd_add(sd_div(sd_sub(c[2], c[0]), delta), sd_from_uint(2u));
        } else {
            h = sd_add(sd_div(sd_sub(c[0], c[1]), delta), sd_from_uint(4u));
        }
        h = sd_div(h, sd_from_uint(6u));
    }
    SoftDouble shifted = sd_add(sd_add(h, uk_value(21)), uk_one());
    h = sd_sub(shifted, sd_from_int(sd_floor(shifted)));
    s = uk_clamp01(sd_mul(s, uk_value(20)));
    l = uk_clamp01(sd_mul(l, uk_value(22)));
    if (sd_zero(s)) {
        c[0] = l;
        c[1] = l;
        c[2] = l;
        return;
    }
    SoftDouble q = sd_less(l, sd_power_of_two(-1)) ? sd_mul(l, sd_add(uk_one(), s))
                                                    : sd_sub(sd_add(l, s), sd_mul(l, s));
    SoftDouble p = sd_sub(sd_mul(sd_from_uint(2u), l), q);
    SoftDouble third = uk_value(28);
    for (int k = 0; k < 3; ++k) {
        SoftDouble t = k == 0 ? sd_add(h, third) : (k == 1 ? h : sd_sub(h, third));
        c[k] = uk_hue_channel(p, q, t);
    }
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= uk.width || uint(g.y) >= uk.height) return;
    SoftDouble midpoint = uk_value(12);
    SoftDouble matte = sd_div(sd_from_uint(texelFetch(uk_matte, g, 0).r), sd_from_uint(65535u));
    SoftDouble m = uk_clamp01(sd_add(midpoint, sd_mul(uk_value(11), sd_sub(matte, midpoint))));
    SoftDouble px[4];
    if (uk.output_mode == 1u) {
        px = SoftDouble[4](m, m, m, uk_one());
    } else {
        uk_unit_pixel(texelFetch(uk_input, g, 0), px);
        SoftDouble rgb[3] = SoftDouble[3](px[0], px[1], px[2]);
        SoftDouble lum = uk_luma(rgb);
        SoftDouble d = uk_distance(rgb);
        if (uk.matte_cleanup == 0) {
            d = sd_mul(sd_div(sd_from_uint(texelFetch(uk_distance_plane, g, 0).r), sd_from_uint(65535u)),
                       sd_from_uint(3u));
        }
        SoftDouble lum2 = lum;
        SoftDouble spill_amount = uk_value(17);
        if (!sd_zero(spill_amount) && !spill_amount.neg) {
            SoftDouble p = kSdZero;
            for (int k = 0; k < 3; ++k) p = sd_add(p, sd_mul(sd_sub(px[k], lum), uk_value(13 + k)));
            if (p.neg) p = kSdZero;
            SoftDouble radius = uk_value(16);
            SoftDouble amount =
                sd_mul(spill_amount, sd_sub(uk_one(), uk_smooth(sd_mul(uk_value(30), radius), radius, d)));
            for (int k = 0; k < 3; ++k) px[k] = sd_sub(px[k], sd_mul(sd_mul(uk_value(13 + k), p), amount));
            rgb = SoftDouble[3](px[0], px[1], px[2]);
            lum2 = uk_luma(rgb);
        }
        SoftDouble t = sd_mul(uk_clamp01(sd_mul(sd_sub(uk_one(), m), uk_value(29))), uk_value(18));
        for (int k = 0; k < 3; ++k) px[k] = sd_add(px[k], sd_mul(sd_sub(lum2, px[k]), t));
        rgb = SoftDouble[3](px[0], px[1], px[2]);
        SoftDouble restore = sd_mul(sd_sub(lum, uk_luma(rgb)), uk_value(19));
        for (int k = 0; k < 3; ++k) px[k] = uk_clamp01(sd_add(px[k], restore));
        if (uk.hsl_identity == 0) uk_hsl_correct(px);
        px[3] = uk.output_mode == 2u ? uk_one() : sd_mul(px[3], m);
    }
    uvec4 codes;
    for (int k = 0; k < 4; ++k) codes[k] = uk_store(px[k]);
    imageStore(uk_output, g, codes);
}
#endif
