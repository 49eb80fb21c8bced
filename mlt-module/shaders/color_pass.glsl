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
