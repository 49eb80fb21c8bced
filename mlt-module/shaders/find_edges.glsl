#ifdef TAVIK_KERNEL_find_edges
layout(std430, binding = 0) readonly buffer FindEdgesParams {
    uint blend_q16;
    uint width;
    uint height;
} fe;
layout(binding = 0) uniform usampler2D edges_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D edges_output;
ivec3 edges_at(ivec2 g, int dx, int dy) {
    ivec2 at = clamp(g + ivec2(dx, dy), ivec2(0), ivec2(int(fe.width) - 1, int(fe.height) - 1));
    return ivec3(texelFetch(edges_input, at, 0).rgb);
}
// (edge (65536 - q) + value q + 32768) >> 16 with the sum in 64 bits.
uint edges_mix(uint edge, uint value) {
    uint hi;
    uint lo;
    uint h2;
    uint l2;
    uint carry;
    umulExtended(edge, 65536u - fe.blend_q16, hi, lo);
    umulExtended(value, fe.blend_q16, h2, l2);
    lo = uaddCarry(lo, l2, carry);
    hi += h2 + carry;
    lo = uaddCarry(lo, 32768u, carry);
    hi += carry;
    return (hi << 16u) | (lo >> 16u);
}
// Sobel magnitude |gx| + |gy| per channel, inverted, blended with the picture.
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= fe.width || uint(g.y) >= fe.height) return;
    uvec4 here = texelFetch(edges_input, g, 0);
    if (fe.blend_q16 == 65536u) {
        imageStore(edges_output, g, here);
        return;
    }
    ivec3 tl = edges_at(g, -1, -1), t = edges_at(g, 0, -1), tr = edges_at(g, 1, -1);
    ivec3 ml = edges_at(g, -1, 0), mr = edges_at(g, 1, 0);
    ivec3 bl = edges_at(g, -1, 1), b = edges_at(g, 0, 1), br = edges_at(g, 1, 1);
    ivec3 gx = (tr + 2 * mr + br) - (tl + 2 * ml + bl);
    ivec3 gy = (bl + 2 * b + br) - (tl + 2 * t + tr);
    ivec3 magnitude = abs(gx) + abs(gy);
    uvec3 edge = uvec3(max(65535 - magnitude, 0));
    imageStore(edges_output, g,
               uvec4(edges_mix(edge.r, here.r), edges_mix(edge.g, here.g), edges_mix(edge.b, here.b), here.a));
}
#endif
