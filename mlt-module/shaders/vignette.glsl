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
