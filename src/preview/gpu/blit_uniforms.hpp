#pragma once
// The blit's uniform block: 34 four-float rows, 544 bytes, in the order the
// fragment stage reads them. The CPU kernel reads this struct as the
// shader would read its buffer.

#include <array>
#include <cstdint>

namespace tavik::preview::gpu {

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(const Vec4&, const Vec4&) = default;
};

inline constexpr std::size_t kMaxBlitEffects = 6;

struct BlitUniforms {
    Vec4 fit;    // source → target: x offset, y offset, x scale, y scale
    Vec4 basis;  // sequence → target
    Vec4 transform0;  // rotation (radians), scale x, scale y, anchor x
    Vec4 transform1;  // anchor y, translate x, translate y, crop x
    Vec4 transform2;  // crop y, crop width, crop height, source aspect
    Vec4 source_outside_color;
    Vec4 basis_outside_color;
    Vec4 viewer;  // zoom, pan x, pan y
    Vec4 color0;  // exposure, contrast, saturation, lane (0 none, 1 delta, 2 grade)
    Vec4 color1;  // temperature, tint, brightness
    Vec4 color2;  // highlights, shadows, whites, blacks
    Vec4 grade0;  // enables: basic, tone, RGB curves, hue/sat curves
    Vec4 grade1;  // exposure gain, brightness, contrast, saturation
    Vec4 grade2;  // red, green, blue gain, wheels enable
    Vec4 grade3;  // HSL enable
    Vec4 wheel_shadows;
    Vec4 wheel_midtones;
    Vec4 wheel_highlights;
    Vec4 hsl0;  // hue centre, hue range, hue feather, saturation centre
    Vec4 hsl1;  // saturation range, saturation feather, lightness centre, lightness range
    Vec4 hsl2;  // lightness feather, hue shift, saturation adjust, lightness adjust
    Vec4 fx_header;  // effect count, sequence width, sequence height
    std::array<Vec4, 2 * kMaxBlitEffects> fx;  // per effect [kind, p0, p1, p2] [p3, p4, p5, p6]
};

static_assert(sizeof(BlitUniforms) == 544);

}  // namespace tavik::preview::gpu
