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
