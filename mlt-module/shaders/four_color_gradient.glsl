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
