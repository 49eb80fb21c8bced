#ifdef TAVIK_KERNEL_mirror_cardinal
layout(std430, binding = 0) readonly buffer MirrorParams {
    uint cardinal;
    uint width;
    uint height;
} mr;
layout(binding = 0) uniform usampler2D mirror_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D mirror_output;
// Right-angle mirrors copy whole pixels: code 1 keeps the left half, 2 the
// top, 3 the right, 4 the bottom.
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= mr.width || uint(g.y) >= mr.height) return;
    int fx = int(mr.width) - 1 - g.x;
    int fy = int(mr.height) - 1 - g.y;
    ivec2 at = g;
    if (mr.cardinal == 1u) {
        at.x = min(g.x, fx);
    } else if (mr.cardinal == 2u) {
        at.y = min(g.y, fy);
    } else if (mr.cardinal == 3u) {
        at.x = max(g.x, fx);
    } else {
        at.y = max(g.y, fy);
    }
    imageStore(mirror_output, g, texelFetch(mirror_input, at, 0));
}
#endif
