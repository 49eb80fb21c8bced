#pragma once
// An absolute colour grade built from a clip's colour operations, shared by
// reference count between the colour-preview code and the monitors' blit.
// A grade with no stage enabled is no grade.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::types {
struct ColorOps;
}

namespace tavik::preview {

struct GradeMaskPlane {
    std::vector<float> coverage;  // one per source pixel, rows top first
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct ProgramColorGrade {
    static constexpr std::size_t kLutRows = 16;
    static constexpr std::size_t kLutWidth = 256;
    // Rows: tone, master, red, green, blue curves, hue vs hue, hue vs sat,
    // luma vs sat, sat vs sat, hue vs luma; six rows the preview never reads.
    std::array<float, kLutRows * kLutWidth> lut{};
    std::optional<GradeMaskPlane> mask;
    // Hue centre, range, feather, saturation centre; saturation range,
    // feather, lightness centre, range; lightness feather, hue shift,
    // saturation adjust, lightness adjust.
    std::array<std::array<float, 4>, 3> hsl{};
    std::array<float, 4> basic{1, 0, 1, 1};  // exposure gain, brightness, contrast, saturation
    std::array<float, 3> rgb_gains{1, 1, 1};
    std::array<float, 3> wheel_shadows{};
    std::array<float, 3> wheel_midtones{};
    std::array<float, 3> wheel_highlights{};
    bool basic_enabled = false;
    bool tone_enabled = false;
    bool rgb_curves_enabled = false;
    bool hue_sat_curves_enabled = false;
    bool wheels_enabled = false;
    bool hsl_enabled = false;

    // The grade of resolved (static) colour operations, for a source of
    // `size` when known; the text of why not when the live preview cannot
    // draw them exactly as the render graph does.
    static std::expected<ProgramColorGrade, std::string> from_color_ops(
        const types::ColorOps& ops, std::optional<std::pair<std::uint32_t, std::uint32_t>> size);

    bool any_stage() const {
        return basic_enabled || tone_enabled || rgb_curves_enabled || hue_sat_curves_enabled || wheels_enabled ||
               hsl_enabled;
    }
};

}  // namespace tavik::preview
