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
