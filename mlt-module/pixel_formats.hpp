// The image formats the module works in, named once. MLT 7.12's enumeration
// ends at yuv422p16 (7); it has no rgba64, so every image the module hands
// to MLT is rgba and 16-bit work happens on module-owned buffers. A newer
// MLT that knows rgba64 changes kMltHasRgba64 here and nothing else.
#pragma once

#include <cstdint>

namespace tavik::module {

inline constexpr int kFormatRgba = 2;         // mlt_image_rgba
inline constexpr int kFormatYuv422p16 = 7;    // mlt_image_yuv422p16
inline constexpr int kFormatYuv420p10 = 8;    // absent from MLT 7.12
inline constexpr int kFormatYuv444p10 = 9;    // absent from MLT 7.12
inline constexpr int kFormatRgba64 = 10;      // absent from MLT 7.12

inline constexpr bool kMltHasRgba64 = false;

// Widest images whose packed stride stays below 2^31 bytes.
inline constexpr int kMaxWidthRgba = 0x1fffffff;
inline constexpr int kMaxWidthRgba64 = 0x0fffffff;

// The working format a request selects: the deep formats select rgba64,
// everything else rgba.
constexpr int working_format_for(int requested) {
    return (requested >= kFormatYuv422p16 && requested <= kFormatRgba64) ? kFormatRgba64 : kFormatRgba;
}

// The format a filter asks MLT for: rgba64 only where MLT can carry it.
constexpr int mlt_working_format_for(int requested) {
    const int wanted = working_format_for(requested);
    return (wanted == kFormatRgba64 && !kMltHasRgba64) ? kFormatRgba : wanted;
}

constexpr int max_width_for(int format) {
    return format == kFormatRgba64 ? kMaxWidthRgba64 : kMaxWidthRgba;
}

// 8 <-> 16 bit: v * 257 widens; (v + 128) / 257 narrows, which equals
// ((v + 128) * 65281) >> 24 for every 16-bit value.
constexpr uint16_t widen8(uint8_t v) { return static_cast<uint16_t>(v * 257u); }
constexpr uint8_t narrow16(uint16_t v) {
    return static_cast<uint8_t>(((static_cast<uint32_t>(v) + 128u) * 65281u) >> 24);
}

} // namespace tavik::module
