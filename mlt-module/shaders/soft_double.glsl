// ---------------------------------------------------------------------------
// Double precision in integers, for effects whose CPU kernels compute in
// double: a finite double is m * 2^e with a 53-bit significand m (two
// words, high word first bit 20) and the sign apart. Products with integers
// and sums round to nearest even exactly as IEEE doubles do; the values
// these kernels meet stay far from overflow and the subnormal range.

#if defined(TAVIK_KERNEL_corner_pin) || defined(TAVIK_KERNEL_basic_3d_specular) || defined(TAVIK_KERNEL_warp_mesh) || \
    defined(TAVIK_KERNEL_magnify) || defined(TAVIK_KERNEL_mirror) || defined(TAVIK_KERNEL_primaries_uniform_gamma) || \
    defined(TAVIK_KERNEL_ultra_key_matte) || defined(TAVIK_KERNEL_ultra_key_neighbourhood) || defined(TAVIK_KERNEL_ultra_key_final)
#define TAVIK_GEOMETRY_DOUBLES
#endif
#if defined(TAVIK_KERNEL_tint) || defined(TAVIK_KERNEL_tint_lut16) || defined(TAVIK_KERNEL_channel_mixer) || \
    defined(TAVIK_KERNEL_color_pass) || defined(TAVIK_KERNEL_sharpen_display_tint_lut16) || \
    defined(TAVIK_GEOMETRY_DOUBLES)
struct SoftDouble {
    bool neg;
    int e;
    uvec2 m; // x low word, y high word
};

int top_bit96(uvec3 w) {
    if (w.z != 0u) return 64 + findMSB(w.z);
    if (w.y != 0u) return 32 + findMSB(w.y);
    if (w.x != 0u) return findMSB(w.x);
    return -1;
}
uvec3 shr96(uvec3 w, int k) {
    if (k <= 0) return w;
    if (k >= 96) return uvec3(0u);
    if (k >= 64) return uvec3(w.z >> uint(k - 64), 0u, 0u);
    if (k >= 32) {
        int s = k - 32;
        if (s == 0) return uvec3(w.y, w.z, 0u);
        return uvec3((w.y >> uint(s)) | (w.z << uint(32 - s)), w.z >> uint(s), 0u);
    }
    return uvec3((w.x >> uint(k)) | (w.y << uint(32 - k)), (w.y >> uint(k)) | (w.z << uint(32 - k)), w.z >> uint(k));
}
uvec3 shl96(uvec3 w, int k) {
    if (k <= 0) return w;
    if (k >= 96) return uvec3(0u);
    if (k >= 64) return uvec3(0u, 0u, w.x << uint(k - 64));
    if (k >= 32) {
        int s = k - 32;
        if (s == 0) return uvec3(0u, w.x, w.y);
        return uvec3(0u, w.x << uint(s), (w.y << uint(s)) | (w.x >> uint(32 - s)));
    }
    return uvec3(w.x << uint(k), (w.y << uint(k)) | (w.x >> uint(32 - k)), (w.z << uint(k)) | (w.y >> uint(32 - k)));
}
bool low_bits_set(uvec3 w, int k) {
    if (k <= 0) return false;
    return any(notEqual(shl96(shr96(w, k), k), w));
}
uvec3 add96(uvec3 a, uvec3 b) {
    uint c0;
    uint c1;
    uint c2;
    uvec3 r;
    r.x = uaddCarry(a.x, b.x, c0);
    r.y = uaddCarry(a.y, b.y, c1);
    r.y = uaddCarry(r.y, c0, c2);
    r.z = a.z + b.z + c1 + c2;
    return r;
}
uvec3 sub96(uvec3 a, uvec3 b) {
    uint b0;
    uint b1;
    uint b2;
    uvec3 r;
    r.x = usubBorrow(a.x, b.x, b0);
    r.y = usubBorrow(a.y, b.y, b1);
    r.y = usubBorrow(r.y, b0, b2);
    r.z = a.z - b.z - b1 - b2;
    return r;
}
bool ge96(uvec3 a, uvec3 b) {
    if (a.z != b.z) return a.z > b.z;
    if (a.y != b.y) return a.y > b.y;
    return a.x >= b.x;
}
// w * 2^e rounded to a 53-bit significand, ties to even.
SoftDouble sd_round(bool neg, int e, uvec3 w) {
    int t = top_bit96(w);
    if (t < 0) return SoftDouble(false, 0, uvec2(0u));
    int k = t - 52;
    if (k <= 0) return SoftDouble(neg, e + k, shl96(w, -k).xy);
    bool half_set = (shr96(w, k - 1).x & 1u) != 0u;
    bool sticky = low_bits_set(w, k - 1);
    uvec3 r = shr96(w, k);
    if (half_set && (sticky || (r.x & 1u) != 0u)) {
        r = add96(r, uvec3(1u, 0u, 0u));
        if ((r.y >> 21u) != 0u) {
            r = shr96(r, 1);
            k += 1;
        }
    }
    return SoftDouble(neg, e + k, r.xy);
}
bool sd_zero(SoftDouble a) { return a.m.x == 0u && a.m.y == 0u; }
SoftDouble sd_from_bits(uint low, uint high) {
    bool neg = (high >> 31u) != 0u;
    int field = int((high >> 20u) & 0x7ffu);
    uvec3 fraction = uvec3(low, high & 0xfffffu, 0u);
    if (field == 0) return sd_round(neg, -1074, fraction);
    fraction.y |= 0x100000u;
    return SoftDouble(neg, field - 1075, fraction.xy);
}
SoftDouble sd_from_uint(uint v) { return sd_round(false, 0, uvec3(v, 0u, 0u)); }
SoftDouble sd_mul_uint(SoftDouble a, uint k) {
    uint h0;
    uint l0;
    uint h1;
    uint l1;
    umulExtended(a.m.x, k, h0, l0);
    umulExtended(a.m.y, k, h1, l1);
    uint c;
    uint mid = uaddCarry(h0, l1, c);
    return sd_round(a.neg, a.e, uvec3(l0, mid, h1 + c));
}
SoftDouble sd_add(SoftDouble a, SoftDouble b) {
    if (sd_zero(a)) return b;
    if (sd_zero(b)) return a;
    if (b.e > a.e) {
        SoftDouble t = a;
        a = b;
        b = t;
    }
    // Forty spare low bits carry guard, round and sticky through the alignment.
    uvec3 wa = shl96(uvec3(a.m, 0u), 40);
    uvec3 wb = shl96(uvec3(b.m, 0u), 40);
    int d = a.e - b.e;
    if (d >= 96) {
        wb = uvec3(1u, 0u, 0u);
    } else if (d > 0) {
        bool sticky = low_bits_set(wb, d);
        wb = shr96(wb, d);
        if (sticky) wb.x |= 1u;
    }
    if (a.neg == b.neg) return sd_round(a.neg, a.e - 40, add96(wa, wb));
    if (ge96(wa, wb)) return sd_round(a.neg, a.e - 40, sub96(wa, wb));
    return sd_round(b.neg, a.e - 40, sub96(wb, wa));
}
// Whole part of a value below 2^32 (cut toward zero); negative values give 0.
uint sd_trunc(SoftDouble a) {
    if (sd_zero(a) || a.neg) return 0u;
    if (a.e >= 0) return a.m.x << uint(a.e);
    return shr96(uvec3(a.m, 0u), -a.e).x;
}
// Whether a (at least 0) is at least 2^16.
bool sd_at_least_65536(SoftDouble a) { return !sd_zero(a) && !a.neg && a.e + 52 >= 16; }
SoftDouble sd_negated(SoftDouble a) {
    a.neg = !a.neg;
    return a;
}
bool sd_at_most(SoftDouble a, SoftDouble b) {
    SoftDouble d = sd_add(a, sd_negated(b));
    return sd_zero(d) || d.neg;
}
// n / d for integers, |n| below 2^17 and 0 < d below 2^17, rounded once.
SoftDouble sd_divide(int n, uint d) {
    if (n == 0) return SoftDouble(false, 0, uvec2(0u));
    uvec3 w = shl96(uvec3(uint(abs(n)), 0u, 0u), 75);
    uvec3 q = uvec3(0u);
    uint r = 0u;
    for (int i = 95; i >= 0; --i) {
        r = (r << 1u) | (shr96(w, i).x & 1u);
        if (r >= d) {
            r -= d;
            q |= shl96(uvec3(1u, 0u, 0u), i);
        }
    }
    // A remainder is a sticky bit far below the rounding position.
    if (r != 0u) q.x |= 1u;
    return sd_round(n < 0, -75, q);
}
#endif
