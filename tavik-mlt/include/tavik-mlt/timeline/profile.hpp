#pragma once
// The picture format of a timeline and its MLT profile text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tavik-mlt/mlt_error.hpp"

namespace tavik::mlt::timeline {

// Colour space the finished picture is shown or written in. Part of cache
// keys elsewhere, so it stays a plain hashable enumeration.
enum class DisplayColorSpace : std::uint8_t {
    Rec709 = 0,
    Srgb = 1,
    DisplayP3 = 2,
    LinearRec709 = 3,
    AcesCg = 4,
    Aces2065_1 = 5,
};

// The variant name exactly as declared ("Rec709", "Aces2065_1").
std::string_view to_string(DisplayColorSpace space);

struct SequenceProfile {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frame_rate_num = 0;
    std::uint32_t frame_rate_den = 0;
    std::uint32_t sample_aspect_num = 0;
    std::uint32_t sample_aspect_den = 0;
    std::uint32_t display_aspect_num = 0;
    std::uint32_t display_aspect_den = 0;
    std::uint32_t colorspace = 0;  // MLT colour-space number, e.g. 709
    DisplayColorSpace display_color_space = DisplayColorSpace::Rec709;
    bool progressive = true;
    bool top_field_first = false;
    // The timeline works in linear light.
    bool output_linear = false;

    // The eight size and rate fields must be non-zero and fit MLT's signed
    // 32-bit integers.
    std::expected<void, MltError> validate() const;

    // The profile as `mlt_profile_load_string` reads it, one key=value line
    // each.
    std::string mlt_text() const;

    friend bool operator==(const SequenceProfile&, const SequenceProfile&) = default;
};

}  // namespace tavik::mlt::timeline
