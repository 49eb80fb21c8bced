#pragma once
// A clip's colour operations in the compact form the monitors' blit applies
// without the render graph: a table of curves, a few scalars, the secondary
// correction and an optional mask coverage map, shared by reference count
// between the colour-preview code and the blit. Operations the blit cannot
// show are refused with a reason, so the caller draws through the graph.
// A grade with no stage enabled is no grade.
//
//   auto grade = ProgramColorGrade::from_color_ops(resolved_ops, std::pair{1920u, 1080u});
//   if (!grade) log(grade.error().to_string());   // e.g. "vignette"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "preview/mask_coverage.hpp"

namespace tavik::types {
struct ColorOps;
struct Curve;
struct Mask;
}  // namespace tavik::types

namespace tavik::preview {

// Why the blit cannot show a set of colour operations.
struct UnsupportedGrade {
    enum class Kind : std::uint8_t { InputLut, Creative, Vignette, Primaries, Masks, InvalidCurve };
    Kind kind = Kind::InputLut;
    std::string message;  // the curve's error, for InvalidCurve only

    // "input LUT", "creative", "vignette", "primaries", "masks" or
    // "invalid curve: <message>".
    std::string to_string() const;
    friend bool operator==(const UnsupportedGrade&, const UnsupportedGrade&) = default;
};

struct GradeMaskPlane {
    std::vector<float> coverage;  // width × height values, rows top first
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const GradeMaskPlane&, const GradeMaskPlane&) = default;
};

struct ProgramColorGrade {
    static constexpr std::size_t kLutRows = 16;
    static constexpr std::size_t kLutWidth = 256;
    // Rows of 256 outputs for inputs i/255: tone, master, red, green, blue
    // curves, hue vs hue, hue vs sat, luma vs sat, sat vs sat, hue vs luma;
    // six rows never written. Unwritten rows hold the identity ramp, the
    // hue/saturation rows 0.5 (no change).
    std::array<float, kLutRows * kLutWidth> curve_table = initial_curve_table();
    std::optional<GradeMaskPlane> mask_coverage;
    // Hue centre, range, feather, saturation centre; saturation range,
    // feather, luminance centre, range; luminance feather, hue shift,
    // saturation, lightness. All zero while the secondary is inactive.
    std::array<std::array<float, 4>, 3> hsl{};
    std::array<float, 4> basic{1, 0, 1, 1};  // exposure gain, brightness, contrast, saturation
    std::array<float, 3> white_balance{1, 1, 1};  // red, green, blue gains
    std::array<float, 3> wheel_shadows{};
    std::array<float, 3> wheel_midtones{};
    std::array<float, 3> wheel_highlights{};
    bool basic_enabled = false;
    bool tone_enabled = false;
    bool rgb_curves_enabled = false;
    bool hue_sat_curves_enabled = false;
    bool wheels_enabled = false;
    bool hsl_enabled = false;

    // The grade of colour operations already resolved at one time (a
    // keyframed value reads its first key). `mask_canvas` is the size the
    // mask coverage map is made for; masks without one are refused.
    static std::expected<ProgramColorGrade, UnsupportedGrade> from_color_ops(
        const types::ColorOps& ops, std::optional<std::pair<std::uint32_t, std::uint32_t>> mask_canvas);

    static std::array<float, kLutRows * kLutWidth> initial_curve_table();

    bool any_stage() const {
        return basic_enabled || tone_enabled || rgb_curves_enabled || hue_sat_curves_enabled || wheels_enabled ||
               hsl_enabled;
    }
};

// Samples `curve` into row `row` of the table; the sampler's error names
// the curve `name`.
std::expected<void, UnsupportedGrade> write_curve_row(std::span<float> curve_table, std::size_t row,
                                                      const types::Curve& curve, std::string_view name);

// Row 0 from the four tone sliders (a natural cubic spline through five
// points, quantised to 8-bit codes).
void write_tone_curve_row(std::span<float> curve_table, double highlights, double shadows, double whites,
                          double blacks);

// A mask as the coverage sampler reads it; none when its shape or
// parameters cannot be sampled (a free form of fewer than three points,
// a coordinate, feather or expansion that is not finite, a negative
// feather, an opacity outside 0..1).
std::optional<MaskCoverageSpec> mask_to_coverage_spec(const types::Mask& mask);

// The combined coverage of `specs` at every pixel centre of a width ×
// height canvas: the first mask starts the value (inverted by Subtract),
// each further one adds, subtracts or intersects by its blend mode.
GradeMaskPlane mask_coverage_plane(std::span<const MaskCoverageSpec> specs, std::uint32_t width,
                                   std::uint32_t height);

}  // namespace tavik::preview
