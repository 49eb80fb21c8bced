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
