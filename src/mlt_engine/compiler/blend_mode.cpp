#include "mlt_engine/compiler/blend_mode.hpp"

#include <array>

namespace tavik::mlt_engine::compiler {

namespace {

using types::clip::BlendMode;

// Indexed by the mode's ordinal, which the mode record keeps stable.
constexpr std::array<std::uint8_t, types::clip::kBlendModeCount> kKernels{
    0,   // Normal
    0,   // Dissolve
    13,  // Darken
    1,   // Multiply
    14,  // ColorBurn
    15,  // LinearBurn
    13,  // DarkerColor
    11,  // Lighten
    2,   // Screen
    12,  // ColorDodge
    4,   // Add
    0,   // LighterColor
    3,   // Overlay
    5,   // SoftLight
    6,   // HardLight
    7,   // VividLight
    8,   // LinearLight
    9,   // PinLight
    10,  // HardMix
    16,  // Difference
    17,  // Exclusion
    18,  // Subtract
    19,  // Hue
    20,  // Saturation
    21,  // Color
    22,  // Luminosity
};

static_assert(static_cast<std::size_t>(BlendMode::Luminosity) + 1 == kKernels.size());

}  // namespace

std::uint8_t compile_blend_mode(BlendMode mode) {
    const auto index = static_cast<std::size_t>(mode);
    return index < kKernels.size() ? kKernels[index] : 0;
}

}  // namespace tavik::mlt_engine::compiler
