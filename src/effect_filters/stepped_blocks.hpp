#pragma once
// Block sizes and block counts are whole numbers for their filters, yet the
// editor keys them like any scalar: such a channel becomes its rounded value
// at frame 0 plus, where the rounded value changes over the clip, a list of
// held steps.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/effect_host_timing.hpp"
#include "tavik-mlt/timeline/automation.hpp"
#include "types/animation.hpp"

namespace tavik::mlt_engine::compiler {

struct SteppedValue {
    std::uint32_t value = 1;  // the rounded value at time 0
    // Held points ordered by frame, the first at frame 0; absent when the
    // rounded value never changes.
    std::optional<mlt::timeline::AutomationCurve> steps;
    friend bool operator==(const SteppedValue&, const SteppedValue&) = default;
};

// A Block Dissolve block width or height: every value must round into
// 1..=32768. `context` is the effect context label.
std::expected<SteppedValue, MltCompileError> compile_block_dissolve_dimension(
    const types::AnimatableValue<double>& channel, std::string_view context, const EffectHostTiming& timing);

// A Mosaic block count on either axis: any finite value, rounded and
// clamped into 1..=1920.
std::expected<SteppedValue, MltCompileError> compile_mosaic_blocks(const types::AnimatableValue<double>& channel,
                                                                   std::string_view context,
                                                                   const EffectHostTiming& timing);

}  // namespace tavik::mlt_engine::compiler
