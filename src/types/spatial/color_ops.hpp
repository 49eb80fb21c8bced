#pragma once
// A clip's whole colour grade: ten basic corrections, seven wheels, a
// vignette, a creative look, an input LUT, curves, an HSL secondary and the
// masks that scope it. Absent and present-with-neutral-values are different
// states: they are written differently and compare unequal. Every member is
// always written (null when absent; "masks" as an array).

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "types/animation.hpp"
#include "types/mask.hpp"
#include "types/spatial/color_parts.hpp"

namespace tavik::types {

struct ColorOps {
    std::optional<AnimatableValue<double>> brightness;
    std::optional<AnimatableValue<double>> contrast;
    std::optional<AnimatableValue<double>> saturation;
    std::optional<AnimatableValue<double>> temperature;
    std::optional<AnimatableValue<double>> tint;
    std::optional<AnimatableValue<double>> exposure;
    std::optional<AnimatableValue<double>> highlights;
    std::optional<AnimatableValue<double>> shadows;
    std::optional<AnimatableValue<double>> whites;
    std::optional<AnimatableValue<double>> blacks;
    std::optional<ColorWheelValue> shadow_color;
    std::optional<ColorWheelValue> midtone_color;
    std::optional<ColorWheelValue> highlight_color;
    std::optional<ColorWheelValue> lift;
    std::optional<ColorWheelValue> gamma;
    std::optional<ColorWheelValue> gain;
    std::optional<ColorWheelValue> offset;
    std::optional<Vignette> vignette;
    std::optional<Creative> creative;
    std::optional<std::string> input_lut;  // a path or preset name, stored untrimmed
    std::optional<RgbCurves> rgb_curves;
    std::optional<HueSatCurves> hue_sat_curves;
    std::optional<HslSecondary> hsl_secondary;
    std::vector<Mask> masks;  // the grade applies inside them, in order
    friend bool operator==(const ColorOps&, const ColorOps&) = default;
};

std::string to_debug_string(const ColorOps& c);
std::ostream& operator<<(std::ostream& os, const ColorOps& c);

}  // namespace tavik::types

// The array form needs the ten basic corrections; later members may be left
// off the end (absent, no masks).
template <>
struct tavik::json::Codec<tavik::types::ColorOps> : Record<tavik::types::ColorOps, "ColorOps"> {
    using C = tavik::types::ColorOps;
    static constexpr auto fields = std::tuple{
        field<"brightness">(&C::brightness),
        field<"contrast">(&C::contrast),
        field<"saturation">(&C::saturation),
        field<"temperature">(&C::temperature),
        field<"tint">(&C::tint),
        field<"exposure">(&C::exposure),
        field<"highlights">(&C::highlights),
        field<"shadows">(&C::shadows),
        field<"whites">(&C::whites),
        field<"blacks">(&C::blacks),
        field<"shadow_color">(&C::shadow_color).with_default(),
        field<"midtone_color">(&C::midtone_color).with_default(),
        field<"highlight_color">(&C::highlight_color).with_default(),
        field<"lift">(&C::lift).with_default(),
        field<"gamma">(&C::gamma).with_default(),
        field<"gain">(&C::gain).with_default(),
        field<"offset">(&C::offset).with_default(),
        field<"vignette">(&C::vignette).with_default(),
        field<"creative">(&C::creative).with_default(),
        field<"input_lut">(&C::input_lut).with_default(),
        field<"rgb_curves">(&C::rgb_curves).with_default(),
        field<"hue_sat_curves">(&C::hue_sat_curves).with_default(),
        field<"hsl_secondary">(&C::hsl_secondary).with_default(),
        field<"masks">(&C::masks).with_default(),
    };
};

// Compiled once, in color_ops.cpp.
TAVIK_JSON_EXTERN(tavik::types::ColorOps);
