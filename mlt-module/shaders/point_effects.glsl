// ---------------------------------------------------------------------------
// Effects.

#ifdef TAVIK_KERNEL_posterize
layout(std430, binding = 0) readonly buffer PosterizeParams {
    uint intervals;
    uint width;
    uint height;
} pp;
layout(binding = 0) uniform usampler2D posterize_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D posterize_output;
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= pp.width || g.y >= pp.height) return;
    uvec4 c = texelFetch(posterize_input, ivec2(g), 0);
    uvec3 bucket = (c.rgb * pp.intervals + 32767u) / 65535u;
    uvec3 o = (bucket * 65535u + pp.intervals / 2u) / pp.intervals;
    imageStore(posterize_output, ivec2(g), uvec4(o, c.a));
}
#endif

#ifdef TAVIK_KERNEL_orientation
layout(std430, binding = 0) readonly buffer OrientationParams {
    uint rotation;
    uint flip;
    uint width;
    uint height;
} op;
layout(binding = 0) uniform usampler2D orientation_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D orientation_output;
// Output pixel to source pixel; the source size is the input texture's.
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= op.width || g.y >= op.height) return;
    ivec2 source = textureSize(orientation_input, 0);
    int xf = op.flip != 0u ? int(op.width) - 1 - int(g.x) : int(g.x);
    int y = int(g.y);
    ivec2 at = ivec2(xf, y);
    if (op.rotation == 90u) {
        at = ivec2(y, source.y - 1 - xf);
    } else if (op.rotation == 180u) {
        at = ivec2(source.x - 1 - xf, source.y - 1 - y);
    } else if (op.rotation == 270u) {
        at = ivec2(source.x - 1 - y, xf);
    }
    imageStore(orientation_output, ivec2(g), texelFetch(orientation_input, at, 0));
}
#endif

#ifdef TAVIK_KERNEL_block_dissolve
layout(std430, binding = 0) readonly buffer BlockDissolveParams {
    uint block_width;
    uint block_height;
    uint threshold_lo;
    uint threshold_hi;
    uint width;
    uint height;
} bp;
layout(binding = 0) uniform usampler2D dissolve_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D dissolve_output;
// The block's hash as the CPU computes it, in 32-bit words.
uint dissolve_hash(uint column_block, uint row_block) {
    uint h = (column_block * 2654435769u) ^ (row_block * 2246822507u) ^ 3266489909u;
    h ^= h >> 16u;
    h *= 2146121005u;
    h ^= h >> 15u;
    h *= 2221713035u;
    h ^= h >> 16u;
    return h;
}
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= bp.width || g.y >= bp.height) return;
    uvec4 c = texelFetch(dissolve_input, ivec2(g), 0);
    if (bp.threshold_hi != 0u || dissolve_hash(g.x / bp.block_width, g.y / bp.block_height) < bp.threshold_lo) {
        c.a = 0u;
    }
    imageStore(dissolve_output, ivec2(g), c);
}
#endif

#ifdef TAVIK_KERNEL_rgb_curves
layout(std430, binding = 0) readonly buffer RgbCurvesParams {
    uint width;
    uint height;
} rc;
layout(binding = 0) uniform usampler2D curves_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D curves_output;
layout(binding = 2) uniform usampler2D curves_table;
// Entry v is texel (v & 255, v >> 8); its channels are the three curves.
uvec4 curves_entry(uint v) {
    return texelFetch(curves_table, ivec2(v & 255u, v >> 8u), 0);
}
void main() {
    uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= rc.width || g.y >= rc.height) return;
    uvec4 c = texelFetch(curves_input, ivec2(g), 0);
    imageStore(curves_output, ivec2(g), uvec4(curves_entry(c.r).r, curves_entry(c.g).g, curves_entry(c.b).b, c.a));
}
#endif
