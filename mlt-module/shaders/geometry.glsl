// Geometric warps: corner pin (also the basic 3D card and the stabiliser's
// projective correction), the basic 3D highlight, the stabiliser's mesh,
// magnify and the slanted mirror; and, with the same arithmetic, the
// primaries' uniform gamma and the ultra key. Their CPU kernels compute in
// double, so these do too, with the integer doubles above: every product,
// quotient and sum rounds once to nearest even as the CPU's does, in the
// CPU's order, and the results are the same codes. Doubles arrive as their
// two words, low word first.

#ifdef TAVIK_GEOMETRY_DOUBLES
const SoftDouble kSdZero = SoftDouble(false, 0, uvec2(0u));
// 2^k.
SoftDouble sd_power_of_two(int k) { return SoftDouble(false, k - 52, uvec2(0u, 0x100000u)); }
SoftDouble sd_word_pair(uint low, uint high) { return sd_from_bits(low, high); }
SoftDouble sd_from_int(int v) {
    SoftDouble r = sd_from_uint(uint(abs(v)));
    r.neg = v < 0;
    return r;
}
SoftDouble sd_sub(SoftDouble a, SoftDouble b) { return sd_add(a, sd_negated(b)); }
SoftDouble sd_mul(SoftDouble a, SoftDouble b) {
    if (sd_zero(a) || sd_zero(b)) return kSdZero;
    uint p00h;
    uint p00l;
    uint p01h;
    uint p01l;
    uint p10h;
    uint p10l;
    uint p11h;
    uint p11l;
    umulExtended(a.m.x, b.m.x, p00h, p00l);
    umulExtended(a.m.x, b.m.y, p01h, p01l);
    umulExtended(a.m.y, b.m.x, p10h, p10l);
    umulExtended(a.m.y, b.m.y, p11h, p11l);
    uint c1;
    uint c2;
    uint c3;
    uint c4;
    uint c5;
    uint w1 = uaddCarry(p00h, p01l, c1);
    w1 = uaddCarry(w1, p10l, c2);
    uint w2 = uaddCarry(p01h, p10h, c3);
    w2 = uaddCarry(w2, p11l, c4);
    w2 = uaddCarry(w2, c1 + c2, c5);
    uvec3 w = uvec3(w1, w2, p11h + c3 + c4 + c5);
    // The lowest word lies far below the rounding position: it only
    // matters as a sticky bit.
    if (p00l != 0u) w.x |= 1u;
    return sd_round(a.neg != b.neg, a.e + b.e + 32, w);
}
// a / b for b not zero: 56 quotient bits by restoring division, the
// remainder as the sticky bit.
SoftDouble sd_div(SoftDouble a, SoftDouble b) {
    if (sd_zero(a)) return kSdZero;
    uvec2 r = a.m;
    uvec2 q = uvec2(0u);
    for (int i = 0; i < 56; ++i) {
        q = uvec2(q.x << 1u, (q.y << 1u) | (q.x >> 31u));
        if (r.y > b.m.y || (r.y == b.m.y && r.x >= b.m.x)) {
            uint borrow;
            r.x = usubBorrow(r.x, b.m.x, borrow);
            r.y = r.y - b.m.y - borrow;
            q.x |= 1u;
        }
        r = uvec2(r.x << 1u, (r.y << 1u) | (r.x >> 31u));
    }
    if (r.x != 0u || r.y != 0u) q.x |= 1u;
    return sd_round(a.neg != b.neg, a.e - b.e - 55, uvec3(q, 0u));
}
// -1, 0 or 1 as a is below, equal to or above b (every value is normalised).
int sd_compare(SoftDouble a, SoftDouble b) {
    bool az = sd_zero(a);
    bool bz = sd_zero(b);
    if (az && bz) return 0;
    if (az) return b.neg ? 1 : -1;
    if (bz) return a.neg ? -1 : 1;
    if (a.neg != b.neg) return a.neg ? -1 : 1;
    int magnitude = 0;
    if (a.e != b.e) {
        magnitude = a.e > b.e ? 1 : -1;
    } else if (a.m.y != b.m.y) {
        magnitude = a.m.y > b.m.y ? 1 : -1;
    } else if (a.m.x != b.m.x) {
        magnitude = a.m.x > b.m.x ? 1 : -1;
    }
    return a.neg ? -magnitude : magnitude;
}
bool sd_less(SoftDouble a, SoftDouble b) { return sd_compare(a, b) < 0; }
SoftDouble sd_abs(SoftDouble a) {
    a.neg = false;
    return a;
}
// The floor of a value of magnitude below 2^31.
int sd_floor(SoftDouble a) {
    if (sd_zero(a)) return 0;
    uint whole = a.e >= 0 ? a.m.x << uint(a.e) : shr96(uvec3(a.m, 0u), -a.e).x;
    bool fraction = a.e < 0 && low_bits_set(uvec3(a.m, 0u), -a.e);
    return a.neg ? -int(whole) - (fraction ? 1 : 0) : int(whole);
}

// Premultiplied colour on the 16-bit scale: r, g, b, a. Kernels loop over
// channels and taps rather than repeat a step, which keeps the inlined
// integer doubles (and the shader compiler's time) small.
struct SdTap {
    SoftDouble c[4];
};
SdTap sd_no_tap() { return SdTap(SoftDouble[4](kSdZero, kSdZero, kSdZero, kSdZero)); }
SdTap sd_tap_lerp(SdTap from, SdTap to, SoftDouble t) {
    if (sd_zero(t)) return from;
    SdTap r;
    for (int k = 0; k < 4; ++k) r.c[k] = sd_add(from.c[k], sd_mul(t, sd_sub(to.c[k], from.c[k])));
    return r;
}
SdTap sd_premultiplied(uvec4 p) {
    SdTap r;
    r.c[3] = sd_from_uint(p.a);
    SoftDouble scale = p.a == 65535u ? sd_from_uint(1u) : sd_div(r.c[3], sd_from_uint(65535u));
    for (int k = 0; k < 3; ++k) r.c[k] = sd_mul(sd_from_uint(p[k]), scale);
    return r;
}
// Bilinear mix of taps (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1): the
// two rows, then between them (a row mixed by 0 is the row itself).
SdTap sd_bilinear(SdTap taps[4], SoftDouble fx, SoftDouble fy) {
    SdTap rows[2];
    int count = sd_zero(fy) ? 1 : 2;
    for (int i = 0; i < count; ++i) rows[i] = sd_tap_lerp(taps[2 * i], taps[2 * i + 1], fx);
    return count == 1 ? rows[0] : sd_tap_lerp(rows[0], rows[1], fy);
}
// ((a0 x0 + a1 x1) + a2 x2), each step rounded as the CPU's.
SoftDouble sd_dot3(SoftDouble a[3], SoftDouble x[3]) {
    SoftDouble sum = kSdZero;
    for (int i = 0; i < 3; ++i) sum = sd_add(sum, sd_mul(a[i], x[i]));
    return sum;
}
SoftDouble sd_from_float(float f) {
    uint bits = floatBitsToUint(f);
    int field = int((bits >> 23u) & 0xffu);
    if (field == 0) return kSdZero;
    uint significand = (bits & 0x7fffffu) | 0x800000u;
    return SoftDouble((bits >> 31u) != 0u, field - 179, uvec2(significand << 29u, significand >> 3u));
}
// The square root by Newton steps from a single-precision start: within
// one unit in the last place (where the CPU calls sqrt or hypot).
SoftDouble sd_sqrt(SoftDouble sum) {
    if (sd_zero(sum) || sum.neg) return kSdZero;
    float approximate = sqrt(ldexp(float(sum.m.y), sum.e + 32));
    SoftDouble root = sd_from_float(approximate);
    for (int i = 0; i < 3; ++i) root = sd_mul(sd_add(root, sd_div(sum, root)), sd_power_of_two(-1));
    return root;
}
// Rounded half away from zero, for a value at least 0.
uint sd_round_half_away(SoftDouble v) {
    if (sd_zero(v) || v.neg) return 0u;
    int whole = sd_floor(v);
    return uint(whole) + (sd_less(sd_sub(v, sd_from_int(whole)), sd_power_of_two(-1)) ? 0u : 1u);
}
// A channel's 16-bit code: 0 at or below 0, 65535 at or above, else the
// value plus one half, cut.
uint sd_channel_code(SoftDouble v) {
    if (sd_zero(v) || v.neg) return 0u;
    if (!sd_less(v, sd_from_uint(65535u))) return 65535u;
    return uint(sd_floor(sd_add(v, sd_power_of_two(-1))));
}
// Un-premultiplies a tap: alpha clamped, colours times 65535 / alpha (1 at
// full alpha, 0 at none).
uvec4 sd_stored_tap(SdTap tap) {
    SoftDouble full = sd_from_uint(65535u);
    SoftDouble alpha = tap.c[3];
    if (sd_zero(alpha) || alpha.neg) return uvec4(0u);
    bool opaque = !sd_less(alpha, full);
    SoftDouble factor = opaque ? sd_from_uint(1u) : sd_div(full, alpha);
    tap.c[3] = opaque ? full : alpha;
    uvec4 codes;
    for (int k = 0; k < 4; ++k) codes[k] = sd_channel_code(k < 3 ? sd_mul(tap.c[k], factor) : tap.c[3]);
    return codes;
}
#endif

// The warps' bilinear tap at normalised source position (s, t), clamped into
// the picture, pixel centres at +0.5 (as the CPU's source picture samples).
#if defined(TAVIK_KERNEL_corner_pin) || defined(TAVIK_KERNEL_warp_mesh)
layout(binding = 0) uniform usampler2D warp_source;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D warp_output;
SdTap warp_sample(SoftDouble s, SoftDouble t) {
    ivec2 size = textureSize(warp_source, 0);
    SoftDouble unit[2] = SoftDouble[2](s, t);
    SoftDouble fraction[2];
    ivec2 first;
    ivec2 second;
    for (int axis = 0; axis < 2; ++axis) {
        SoftDouble v = unit[axis];
        v = sd_less(v, kSdZero) ? kSdZero : (sd_less(sd_from_uint(1u), v) ? sd_from_uint(1u) : v);
        SoftDouble p = sd_sub(sd_mul(v, sd_from_int(size[axis])), sd_power_of_two(-1));
        if (sd_less(p, kSdZero)) p = kSdZero;
        SoftDouble last = sd_from_int(size[axis] - 1);
        if (sd_less(last, p)) p = last;
        first[axis] = sd_floor(p);
        second[axis] = first[axis] + 1 == size[axis] ? first[axis] : first[axis] + 1;
        fraction[axis] = sd_sub(p, sd_from_int(first[axis]));
    }
    SdTap taps[4];
    for (int k = 0; k < 4; ++k) {
        ivec2 at = ivec2((k & 1) != 0 ? second.x : first.x, (k & 2) != 0 ? second.y : first.y);
        taps[k] = sd_premultiplied(texelFetch(warp_source, at, 0));
    }
    return sd_bilinear(taps, fraction[0], fraction[1]);
}
#endif

#ifdef TAVIK_KERNEL_corner_pin
layout(std430, binding = 0) readonly buffer CornerPinParams {
    // inverse_x, inverse_y, inverse_w (3 each), edge_a, edge_b, edge_c,
    // edge_half_pixel (4 each), then 1e-12 and 1 + 1e-12.
    uint doubles[54];
    int renderable;
    int edge_repeat;
    int output_x0;
    int output_x1;
    int output_y0;
    int output_y1;
    uint width;
    uint height;
} cp;
SoftDouble corner_value(int index) { return sd_word_pair(cp.doubles[2 * index], cp.doubles[2 * index + 1]); }
// a * x + b * y + c with the packed doubles a, b, c.
SoftDouble corner_affine(int a, int b, int c, SoftDouble x, SoftDouble y) {
    SoftDouble factors[3] = SoftDouble[3](corner_value(a), corner_value(b), corner_value(c));
    return sd_dot3(factors, SoftDouble[3](x, y, sd_from_uint(1u)));
}
SdTap corner_sample(SoftDouble x, SoftDouble y) {
    SoftDouble tiny = corner_value(25);
    // w, then the numerators of s and t.
    SoftDouble mapped[3];
    for (int row = 0; row < 3; ++row) {
        int first = row == 0 ? 6 : 3 * (row - 1);
        mapped[row] = corner_affine(first, first + 1, first + 2, x, y);
    }
    SoftDouble w = mapped[0];
    if (!sd_less(tiny, sd_abs(w))) return sd_no_tap();
    for (int row = 1; row < 3; ++row) mapped[row] = sd_div(mapped[row], w);
    SoftDouble s = mapped[1];
    SoftDouble t = mapped[2];
    if (cp.edge_repeat != 0) {
        if (!sd_less(tiny, w)) return sd_no_tap();
    } else {
        SoftDouble below = sd_negated(tiny);
        SoftDouble above = corner_value(26);
        if (sd_less(s, below) || sd_less(above, s) || sd_less(t, below) || sd_less(above, t)) return sd_no_tap();
    }
    return warp_sample(s, t);
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= cp.width || uint(g.y) >= cp.height) return;
    if (cp.renderable == 0 || g.x < cp.output_x0 || g.x >= cp.output_x1 || g.y < cp.output_y0 ||
        g.y >= cp.output_y1) {
        imageStore(warp_output, g, uvec4(0u));
        return;
    }
    SoftDouble half_pixel = sd_power_of_two(-1);
    SoftDouble cx = sd_add(sd_from_int(g.x), half_pixel);
    SoftDouble cy = sd_add(sd_from_int(g.y), half_pixel);
    bool straddles = false;
    if (cp.edge_repeat == 0) {
        for (int k = 0; k < 4; ++k) {
            SoftDouble distance = corner_affine(9 + k, 13 + k, 17 + k, cx, cy);
            SoftDouble half_extent = corner_value(21 + k);
            if (sd_less(distance, sd_negated(half_extent))) {
                imageStore(warp_output, g, uvec4(0u));
                return;
            }
            straddles = straddles || sd_less(distance, half_extent);
        }
    }
    // A pixel across an edge is the mean of four samples at a quarter pixel
    // from its centre.
    SoftDouble quarter = sd_power_of_two(-2);
    SdTap colour = sd_no_tap();
    int samples = straddles ? 4 : 1;
    for (int i = 0; i < samples; ++i) {
        SoftDouble x = cx;
        SoftDouble y = cy;
        if (straddles) {
            x = sd_add(cx, (i & 1) != 0 ? quarter : sd_negated(quarter));
            y = sd_add(cy, (i & 2) != 0 ? quarter : sd_negated(quarter));
        }
        SdTap sub = corner_sample(x, y);
        if (!straddles) {
            colour = sub;
            break;
        }
        for (int k = 0; k < 4; ++k) colour.c[k] = sd_add(colour.c[k], sd_mul(quarter, sub.c[k]));
    }
    imageStore(warp_output, g, sd_stored_tap(colour));
}
#endif

#ifdef TAVIK_KERNEL_basic_3d_specular
layout(std430, binding = 0) readonly buffer Basic3dSpecularParams {
    // centre x, centre y, radius, intensity
    uint doubles[8];
    uint width;
    uint height;
} bs;
layout(binding = 0) uniform usampler2D specular_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D specular_output;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= bs.width || uint(g.y) >= bs.height) return;
    uvec4 p = texelFetch(specular_input, g, 0);
    SoftDouble radius = sd_word_pair(bs.doubles[4], bs.doubles[5]);
    SoftDouble radius_squared = sd_mul(radius, radius);
    SoftDouble half_pixel = sd_power_of_two(-1);
    SoftDouble height = sd_from_uint(bs.height);
    SoftDouble dy = sd_sub(sd_div(sd_add(sd_from_int(g.y), half_pixel), height), sd_word_pair(bs.doubles[2], bs.doubles[3]));
    SoftDouble dx = sd_div(sd_sub(sd_add(sd_from_int(g.x), half_pixel),
                                  sd_mul(sd_from_uint(bs.width), sd_word_pair(bs.doubles[0], bs.doubles[1]))),
                           height);
    SoftDouble r2 = sd_add(sd_mul(dx, dx), sd_mul(dy, dy));
    if (!sd_less(r2, radius_squared) || p.a == 0u) {
        imageStore(specular_output, g, p);
        return;
    }
    SoftDouble falloff = sd_sub(sd_from_uint(1u), sd_div(r2, radius_squared));
    SoftDouble weight = sd_mul(sd_mul(sd_mul(falloff, falloff), falloff), sd_word_pair(bs.doubles[6], bs.doubles[7]));
    SoftDouble full = sd_from_uint(65535u);
    uvec4 result = p;
    for (int c = 0; c < 3; ++c) {
        SoftDouble value = sd_from_uint(p[c]);
        result[c] = sd_round_half_away(sd_add(sd_mul(weight, sd_sub(full, value)), value));
    }
    imageStore(specular_output, g, result);
}
#endif

#ifdef TAVIK_KERNEL_warp_mesh
layout(std430, binding = 0) readonly buffer WarpMeshParams {
    uint epsilon_low;
    uint epsilon_high;
    uint tile;
    uint width;
    uint height;
} wm;
// Per triangle: planes row = c0, c2, c4, c1, c3, c5, u0, u1, u2, v0, v1,
// v2 (two doubles a texel); bounds = x0, x1, y0, y1. Per tile: bins =
// first slot and count of its triangles in indices (4096 slots a row).
layout(binding = 2) uniform usampler2D warp_mesh_planes;
layout(binding = 3) uniform usampler2D warp_mesh_bounds;
layout(binding = 4) uniform usampler2D warp_mesh_bins;
layout(binding = 5) uniform usampler2D warp_mesh_indices;
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= wm.width || uint(g.y) >= wm.height) return;
    uvec2 bin = texelFetch(warp_mesh_bins, g / int(wm.tile), 0).xy;
    SoftDouble half_pixel = sd_power_of_two(-1);
    SoftDouble centre[3] = SoftDouble[3](sd_add(sd_from_int(g.x), half_pixel), sd_add(sd_from_int(g.y), half_pixel),
                                         sd_from_uint(1u));
    SoftDouble below = sd_negated(sd_word_pair(wm.epsilon_low, wm.epsilon_high));
    for (uint i = 0u; i < bin.y; ++i) {
        uint slot = bin.x + i;
        int triangle = int(texelFetch(warp_mesh_indices, ivec2(int(slot % 4096u), int(slot / 4096u)), 0).x);
        ivec4 box = ivec4(texelFetch(warp_mesh_bounds, ivec2(triangle, 0), 0));
        if (g.x < box.x || g.x >= box.y || g.y < box.z || g.y >= box.w) continue;
        SoftDouble values[12];
        for (int k = 0; k < 6; ++k) {
            uvec4 t = texelFetch(warp_mesh_planes, ivec2(k, triangle), 0);
            values[2 * k] = sd_word_pair(t.x, t.y);
            values[2 * k + 1] = sd_word_pair(t.z, t.w);
        }
        // b0 and b1 from the pixel centre, then u and v from b0, b1, b2.
        SoftDouble weights[3];
        SoftDouble mapped[2];
        bool inside = true;
        for (int row = 0; row < 4 && inside; ++row) {
            SoftDouble factors[3] = SoftDouble[3](values[3 * row], values[3 * row + 1], values[3 * row + 2]);
            SoftDouble r = sd_dot3(factors, row < 2 ? centre : weights);
            if (row < 2) {
                weights[row] = r;
            } else {
                mapped[row - 2] = r;
            }
            if (row == 1) {
                weights[2] = sd_sub(sd_sub(sd_from_uint(1u), weights[0]), weights[1]);
                inside = !sd_less(weights[0], below) && !sd_less(weights[1], below) && !sd_less(weights[2], below);
            }
        }
        if (!inside) continue;
        imageStore(warp_output, g, sd_stored_tap(warp_sample(mapped[0], mapped[1])));
        return;
    }
    // No triangle takes the pixel: transparent.
    imageStore(warp_output, g, uvec4(0u));
}
#endif

#ifdef TAVIK_KERNEL_magnify
layout(std430, binding = 0) readonly buffer MagnifyParams {
    // centre x and y in pixels, sample aspect, magnification, size, and
    // the soft edge min(feather, size)
    uint doubles[12];
    uint square;
    int output_x0;
    int output_x1;
    int output_y0;
    int output_y1;
    uint width;
    uint height;
} mg;
layout(binding = 0) uniform usampler2D magnify_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D magnify_output;
SoftDouble magnify_value(int index) { return sd_word_pair(mg.doubles[2 * index], mg.doubles[2 * index + 1]); }
// A premultiplied tap of the picture; transparent outside it.
SdTap magnify_tap(ivec2 at) {
    if (at.x < 0 || at.y < 0 || uint(at.x) >= mg.width || uint(at.y) >= mg.height) return sd_no_tap();
    return sd_premultiplied(texelFetch(magnify_input, at, 0));
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= mg.width || uint(g.y) >= mg.height) return;
    uvec4 source = texelFetch(magnify_input, g, 0);
    if (g.x < mg.output_x0 || g.x >= mg.output_x1 || g.y < mg.output_y0 || g.y >= mg.output_y1) {
        imageStore(magnify_output, g, source);
        return;
    }
    SoftDouble centre[2] = SoftDouble[2](magnify_value(0), magnify_value(1));
    SoftDouble size = magnify_value(4);
    SoftDouble edge = magnify_value(5);
    // Offsets from the centre: (j - cx), (i - cy).
    SoftDouble offset[2] = SoftDouble[2](sd_sub(sd_from_int(g.x), centre[0]), sd_sub(sd_from_int(g.y), centre[1]));
    SoftDouble dx = sd_mul(offset[0], magnify_value(2));
    SoftDouble dy = offset[1];
    SoftDouble n = mg.square != 0u ? (sd_less(sd_abs(dx), sd_abs(dy)) ? sd_abs(dy) : sd_abs(dx)) : sd_sqrt(sd_add(sd_mul(dx, dx), sd_mul(dy, dy)));
    if (sd_less(size, n)) {
        imageStore(magnify_output, g, source);
        return;
    }
    SoftDouble q = sd_from_uint(1u);
    if (!sd_zero(edge) && sd_less(sd_sub(size, edge), n)) {
        SoftDouble m = sd_div(sd_sub(size, n), edge);
        q = sd_mul(sd_mul(m, m), sd_sub(sd_from_uint(3u), sd_mul(sd_from_uint(2u), m)));
    }
    if (sd_zero(q) || q.neg) {
        imageStore(magnify_output, g, source);
        return;
    }
    // The magnified position c + (p - c) / magnification, per axis.
    SoftDouble fraction[2];
    ivec2 base;
    for (int axis = 0; axis < 2; ++axis) {
        SoftDouble p = sd_add(centre[axis], sd_div(offset[axis], magnify_value(3)));
        base[axis] = sd_floor(p);
        fraction[axis] = sd_sub(p, sd_from_int(base[axis]));
    }
    // Taps 0..3 around the magnified position, then the pixel's own.
    SdTap taps[5];
    for (int k = 0; k < 5; ++k) taps[k] = magnify_tap(k == 4 ? g : base + ivec2(k & 1, k >> 1));
    SdTap magnified = sd_bilinear(SdTap[4](taps[0], taps[1], taps[2], taps[3]), fraction[0], fraction[1]);
    imageStore(magnify_output, g, sd_stored_tap(sd_tap_lerp(taps[4], magnified, q)));
}
#endif

#ifdef TAVIK_KERNEL_mirror
layout(std430, binding = 0) readonly buffer MirrorParams {
    // centre x, centre y, cos and sin of the angle, sample aspect
    uint doubles[10];
    uint width;
    uint height;
} ms;
layout(binding = 0) uniform usampler2D mirror_input;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D mirror_output;
// Per row: the first and end column of the side that is rewritten.
layout(binding = 2) uniform usampler2D mirror_rows;
SoftDouble mirror_value(int index) { return sd_word_pair(ms.doubles[2 * index], ms.doubles[2 * index + 1]); }
// Taps of the untouched source, transparent outside the picture: the
// reflected point lies on the kept side, so its taps reach at most one band
// into the rewritten side, which the CPU copies before rewriting.
SdTap mirror_tap(ivec2 at) {
    if (at.x < 0 || at.y < 0 || uint(at.x) >= ms.width || uint(at.y) >= ms.height) return sd_no_tap();
    return sd_premultiplied(texelFetch(mirror_input, at, 0));
}
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= ms.width || uint(g.y) >= ms.height) return;
    ivec2 span = ivec2(texelFetch(mirror_rows, ivec2(0, g.y), 0).xy);
    if (g.x < span.x || g.x >= span.y) {
        imageStore(mirror_output, g, texelFetch(mirror_input, g, 0));
        return;
    }
    SoftDouble aspect = mirror_value(4);
    SoftDouble cosine = mirror_value(2);
    SoftDouble sine = mirror_value(3);
    SoftDouble position[2] = SoftDouble[2](sd_from_int(g.x), sd_from_int(g.y));
    SoftDouble h = sd_add(sd_mul(sd_mul(sd_sub(position[0], mirror_value(0)), aspect), cosine),
                          sd_mul(sd_sub(position[1], mirror_value(1)), sine));
    SoftDouble twice = sd_mul(sd_from_uint(2u), h);
    // The reflected point: x - 2 h cos / aspect, y - 2 h sin.
    SoftDouble fraction[2];
    ivec2 base;
    for (int axis = 0; axis < 2; ++axis) {
        SoftDouble step = axis == 0 ? sd_div(sd_mul(twice, cosine), aspect) : sd_mul(twice, sine);
        SoftDouble p = sd_sub(position[axis], step);
        base[axis] = sd_floor(p);
        fraction[axis] = sd_sub(p, sd_from_int(base[axis]));
    }
    SdTap taps[4];
    for (int k = 0; k < 4; ++k) taps[k] = mirror_tap(base + ivec2(k & 1, k >> 1));
    imageStore(mirror_output, g, sd_stored_tap(sd_bilinear(taps, fraction[0], fraction[1])));
}
#endif

// ---------------------------------------------------------------------------
