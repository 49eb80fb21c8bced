// ---------------------------------------------------------------------------
// Wave: each column moves by the CPU's offset and 16-bit fraction (its
// column table) and blends two vertical taps by alpha, in 64-bit integers.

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
