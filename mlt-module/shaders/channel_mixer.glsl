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
