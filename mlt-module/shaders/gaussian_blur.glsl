// ---------------------------------------------------------------------------
// Gaussian blur: the CPU's recursive filter (forward and backward along each
// row, then each column) in single precision with the same fused
// multiply-adds, one thread per line; the lines live in an RGBA32F scratch.

#if defined(TAVIK_KERNEL_gaussian_blur_rows) || defined(TAVIK_KERNEL_gaussian_blur_columns)
layout(std430, binding = 0) readonly buffer GaussianBlurParams {
    float nu;
    float boundary;
    float postscale;
    uint width;
    uint height;
} gb;
#endif

// ES images are read-write only in one-channel formats: the scratch is one
// R32F texture per channel, bound after the kernel's own textures.
#if defined(TAVIK_KERNEL_gaussian_blur_rows) || defined(TAVIK_KERNEL_gaussian_blur_columns)
layout(binding = 2, r32f) coherent uniform highp image2D blur_r;
layout(binding = 3, r32f) coherent uniform highp image2D blur_g;
layout(binding = 4, r32f) coherent uniform highp image2D blur_b;
layout(binding = 5, r32f) coherent uniform highp image2D blur_a;
vec4 blur_load(ivec2 at) {
    return vec4(imageLoad(blur_r, at).r, imageLoad(blur_g, at).r, imageLoad(blur_b, at).r, imageLoad(blur_a, at).r);
}
void blur_store(ivec2 at, vec4 v) {
    imageStore(blur_r, at, vec4(v.r));
    imageStore(blur_g, at, vec4(v.g));
    imageStore(blur_b, at, vec4(v.b));
    imageStore(blur_a, at, vec4(v.a));
}
#endif

#ifdef TAVIK_KERNEL_gaussian_blur_rows
layout(binding = 0) uniform usampler2D blur_input;
// Thread x is row x.
void main() {
    int y = int(gl_GlobalInvocationID.x);
    if (gl_GlobalInvocationID.y != 0u || uint(y) >= gb.height) return;
    int w = int(gb.width);
    precise vec4 v = vec4(texelFetch(blur_input, ivec2(0, y), 0)) * gb.boundary;
    blur_store(ivec2(0, y), v);
    for (int x = 1; x < w; ++x) {
        v = exact_fma4(gb.nu, v, vec4(texelFetch(blur_input, ivec2(x, y), 0)));
        blur_store(ivec2(x, y), v);
    }
    v = v * gb.boundary;
    blur_store(ivec2(w - 1, y), v);
    for (int x = w - 2; x >= 0; --x) {
        v = exact_fma4(gb.nu, v, blur_load(ivec2(x, y)));
        blur_store(ivec2(x, y), v);
    }
}
#endif

#ifdef TAVIK_KERNEL_gaussian_blur_columns
layout(binding = 1, rgba16ui) writeonly uniform uimage2D blur_output;
uint blur_code(float value) {
    precise float v = value * gb.postscale;
    if (!(v > 0.0)) return 0u;
    return uint(roundEven(min(v, 65535.0)));
}
uvec4 blur_codes(vec4 v) {
    return uvec4(blur_code(v.x), blur_code(v.y), blur_code(v.z), blur_code(v.w));
}
// Thread x is column x; the column ends as 16-bit codes.
void main() {
    int x = int(gl_GlobalInvocationID.x);
    if (gl_GlobalInvocationID.y != 0u || uint(x) >= gb.width) return;
    int h = int(gb.height);
    precise vec4 v = blur_load(ivec2(x, 0)) * gb.boundary;
    blur_store(ivec2(x, 0), v);
    for (int y = 1; y < h; ++y) {
        v = exact_fma4(gb.nu, v, blur_load(ivec2(x, y)));
        blur_store(ivec2(x, y), v);
    }
    v = v * gb.boundary;
    imageStore(blur_output, ivec2(x, h - 1), blur_codes(v));
    for (int y = h - 2; y >= 0; --y) {
        v = exact_fma4(gb.nu, v, blur_load(ivec2(x, y)));
        imageStore(blur_output, ivec2(x, y), blur_codes(v));
    }
}
#endif
