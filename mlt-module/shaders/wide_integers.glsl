#if defined(TAVIK_KERNEL_wave) || defined(TAVIK_KERNEL_timecode)
// 64-bit unsigned integers as two words (low first).
uvec2 wide_product(uint a, uint b) {
    uint hi;
    uint lo;
    umulExtended(a, b, hi, lo);
    return uvec2(lo, hi);
}
uvec2 wide_sum(uvec2 a, uvec2 b) {
    uint carry;
    uint lo = uaddCarry(a.x, b.x, carry);
    return uvec2(lo, a.y + b.y + carry);
}
bool wide_at_least(uvec2 a, uvec2 b) { return a.y != b.y ? a.y > b.y : a.x >= b.x; }
// n / d for a quotient below 2^32 and d below 2^62.
uint wide_divide(uvec2 n, uvec2 d) {
    uvec2 r = uvec2(0u);
    uint q = 0u;
    for (int i = 63; i >= 0; --i) {
        uint bit = i >= 32 ? (n.y >> uint(i - 32)) & 1u : (n.x >> uint(i)) & 1u;
        r = uvec2((r.x << 1u) | bit, (r.y << 1u) | (r.x >> 31u));
        if (wide_at_least(r, d)) {
            uint borrow;
            r.x = usubBorrow(r.x, d.x, borrow);
            r.y = r.y - d.y - borrow;
            if (i < 32) q |= 1u << uint(i);
        }
    }
    return q;
}
#endif
