// A correctly rounded a * b + c: GL's fma() may be carried out as a
// multiply and an add (llvmpipe does), so the fused result is built from
// exact parts, the product split by Veltkamp and Dekker and the three-term
// sum rounded to odd before the final rounding (Boldo and Melquiond).
#if defined(TAVIK_KERNEL_gaussian_blur_rows) || defined(TAVIK_KERNEL_gaussian_blur_columns) || \
    defined(TAVIK_KERNEL_hue_sat_curves) || defined(TAVIK_KERNEL_display_transform) || \
    defined(TAVIK_KERNEL_color_basic) || defined(TAVIK_KERNEL_working_space) || \
    defined(TAVIK_KERNEL_lens_flare) || defined(TAVIK_KERNEL_creative) || defined(TAVIK_KERNEL_creative_sharpen) || \
    defined(TAVIK_KERNEL_creative_prepare) || defined(TAVIK_KERNEL_hsl_secondary) || defined(TAVIK_KERNEL_hsl_secondary_mask) || defined(TAVIK_KERNEL_hsl_secondary_apply) || \
    defined(TAVIK_KERNEL_adjustment_mix) || defined(TAVIK_KERNEL_drop_shadow_blur) || defined(TAVIK_KERNEL_drop_shadow_apply) || \
    defined(TAVIK_KERNEL_lighting_effects) || defined(TAVIK_KERNEL_layer_composite) || \
    defined(TAVIK_KERNEL_layer_composite_rgba8)
void exact_product(float a, float b, out float high, out float low) {
    precise float ca = 4097.0 * a;
    precise float ah = ca - (ca - a);
    precise float al = a - ah;
    precise float cb = 4097.0 * b;
    precise float bh = cb - (cb - b);
    precise float bl = b - bh;
    precise float p = a * b;
    high = p;
    low = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}
void exact_sum(float a, float b, out float high, out float low) {
    precise float s = a + b;
    precise float bb = s - a;
    high = s;
    low = (a - (s - bb)) + (b - bb);
}
float sum_rounded_to_odd(float a, float b) {
    float s;
    float e;
    exact_sum(a, b, s, e);
    uint bits = floatBitsToUint(s);
    if (e != 0.0 && (bits & 1u) == 0u) {
        // One unit toward the lost part: away from zero when it has s's sign.
        bits = ((e > 0.0) == (s > 0.0)) ? bits + 1u : bits - 1u;
    }
    return uintBitsToFloat(bits);
}
float exact_fma(float a, float b, float c) {
    float uh;
    float ul;
    exact_product(a, b, uh, ul);
    float th;
    float tl;
    exact_sum(c, uh, th, tl);
    precise float z = th + sum_rounded_to_odd(tl, ul);
    return z;
}
vec4 exact_fma4(float a, vec4 b, vec4 c) {
    return vec4(exact_fma(a, b.x, c.x), exact_fma(a, b.y, c.y), exact_fma(a, b.z, c.z), exact_fma(a, b.w, c.w));
}
#endif
