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
