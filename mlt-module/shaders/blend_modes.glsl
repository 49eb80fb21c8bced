// The 23 blend modes of the compositor, the adjustment mix and the
// four-colour gradient, on colours in 16-bit code units (0 to 65535) rather
// than in fractions: the differences of whole codes stay exact in single
// precision, so the divisions of the dodge, burn and hue modes do not
// magnify rounding errors. Each threshold and floor of the fraction form is
// the same value times 65535.

#if defined(TAVIK_KERNEL_adjustment_mix) || defined(TAVIK_KERNEL_four_color_gradient) || \
    defined(TAVIK_KERNEL_layer_composite) || defined(TAVIK_KERNEL_layer_composite_rgba8)
const float kBlendFull = 65535.0;
const float kBlendHalf = 32767.5;
const float kBlendFloor = 0.065535; // 1e-6 of the full range
float blend_unit(float v) { return clamp(v, 0.0, kBlendFull); }
float blend_luminance(vec3 c) {
    precise float l = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    return l;
}
float blend_saturation(vec3 c) {
    precise float s = max(max(c.r, c.g), c.b) - min(min(c.r, c.g), c.b);
    return s;
}
vec3 blend_set_saturation(vec3 c, float s) {
    float high = max(max(c.r, c.g), c.b);
    float low = min(min(c.r, c.g), c.b);
    precise float range = high - low;
    precise vec3 out_colour = range > 0.0 ? (c - vec3(low)) * s / range : vec3(0.0);
    return out_colour;
}
vec3 blend_set_luminance(vec3 c, float l) {
    precise float d = l - blend_luminance(c);
    precise vec3 o = c + vec3(d);
    float lum = blend_luminance(o);
    float low = min(min(o.r, o.g), o.b);
    float high = max(max(o.r, o.g), o.b);
    if (low < 0.0) {
        precise vec3 lowered = vec3(lum) + (o - vec3(lum)) * lum / max(lum - low, kBlendFloor);
        o = lowered;
    }
    if (high > kBlendFull) {
        precise vec3 raised = vec3(lum) + (o - vec3(lum)) * (kBlendFull - lum) / max(high - lum, kBlendFloor);
        o = raised;
    }
    return o;
}
float blend_soft_light_d(float b) {
    precise float u = b / kBlendFull;
    precise float d = b <= 16383.75 ? ((16.0 * u - 12.0) * u + 4.0) * u * kBlendFull : sqrt(b * kBlendFull);
    return d;
}
float blend_separable(uint mode, float b, float s) {
    precise float bc = kBlendFull - b;
    precise float sc = kBlendFull - s;
    precise float r;
    switch (mode) {
    case 1u: r = b * s / kBlendFull; break;
    case 2u: r = kBlendFull - bc * sc / kBlendFull; break;
    case 3u: r = b < kBlendHalf ? 2.0 * b * s / kBlendFull : kBlendFull - 2.0 * bc * sc / kBlendFull; break;
    case 4u: r = min(b + s, kBlendFull); break;
    case 5u:
        r = s <= kBlendHalf ? b - (sc - s) / kBlendFull * b * bc / kBlendFull
                            : b + (s - sc) / kBlendFull * (blend_soft_light_d(b) - b);
        break;
    case 6u: r = s < kBlendHalf ? 2.0 * b * s / kBlendFull : kBlendFull - 2.0 * bc * sc / kBlendFull; break;
    case 7u:
        r = blend_unit(s < kBlendHalf ? kBlendFull - kBlendFull * (bc / max(2.0 * s, kBlendFloor))
                                      : kBlendFull * (b / max(2.0 * sc, kBlendFloor)));
        break;
    case 8u: r = blend_unit(b + 2.0 * s - kBlendFull); break;
    case 9u: r = s < kBlendHalf ? min(b, 2.0 * s) : max(b, 2.0 * s - kBlendFull); break;
    case 10u: r = b + s >= 65534.5 ? kBlendFull : 0.0; break;
    case 11u: r = max(b, s); break;
    case 12u: r = blend_unit(kBlendFull * (b / max(sc, kBlendFloor))); break;
    case 13u: r = min(b, s); break;
    case 14u: r = blend_unit(kBlendFull - kBlendFull * (bc / max(s, kBlendFloor))); break;
    case 15u: r = blend_unit(b + s - kBlendFull); break;
    case 16u: r = abs(b - s); break;
    case 17u: r = b + s - 2.0 * b * s / kBlendFull; break;
    case 18u: r = max(b - s, 0.0); break;
    default: r = s; break;
    }
    return r;
}
// Backdrop b and source s in code units; the blended colour (not clamped,
// as the CPU leaves it).
vec3 blend_codes(uint mode, vec3 b, vec3 s) {
    switch (mode) {
    case 19u: return blend_set_luminance(blend_set_saturation(s, blend_saturation(b)), blend_luminance(b));
    case 20u: return blend_set_luminance(blend_set_saturation(b, blend_saturation(s)), blend_luminance(b));
    case 21u: return blend_set_luminance(s, blend_luminance(b));
    case 22u: return blend_set_luminance(b, blend_luminance(s));
    default: return vec3(blend_separable(mode, b.r, s.r), blend_separable(mode, b.g, s.g), blend_separable(mode, b.b, s.b));
    }
}
#endif

// ---------------------------------------------------------------------------
