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
