#include "effect_filters/stepped_blocks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "effects/animation_resolve.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

__extension__ using Frames = unsigned __int128;

constexpr std::string_view kBlockDimension = "Block Dissolve block dimension";
constexpr std::string_view kMosaicCount = "Mosaic block count";

// How one channel's samples become whole numbers: Block Dissolve refuses a
// value outside its range, Mosaic clamps.
struct Rounding {
    std::string_view name;
    double min;
    double max;
    bool clamp;
};

constexpr Rounding kBlockRounding{kBlockDimension, 1.0, 32768.0, false};
constexpr Rounding kMosaicRounding{kMosaicCount, 1.0, 1920.0, true};

// Rounded to nearest, halves away from zero; nothing when the value cannot
// be used. The range check comes before the conversion so that no float
// outside u32 ever reaches it.
std::optional<std::uint32_t> round_sample(double v, const Rounding& r) {
    if (!std::isfinite(v)) return std::nullopt;
    double rounded = std::round(v);
    if (r.clamp) {
        rounded = std::clamp(rounded, r.min, r.max);
    } else if (rounded < r.min || rounded > r.max) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(rounded);
}

// time × rate as frames, rounded down or up, capped at `limit`. Keyframe
// times are validated non-negative before this is called.
std::uint32_t keyframe_frame(const types::Time& t, const EffectHostTiming& timing, bool round_up) {
    const Frames num = static_cast<Frames>(static_cast<std::uint64_t>(t.num)) * timing.frame_rate_num;
    const Frames den = static_cast<Frames>(t.den) * timing.frame_rate_den;
    if (den == 0) return timing.length_frames;
    Frames frame = num / den;
    if (round_up && num % den != 0) ++frame;
    return frame >= timing.length_frames ? timing.length_frames : static_cast<std::uint32_t>(frame);
}

CompileResult<SteppedValue> compile_stepped(const types::AnimatableValue<double>& channel, std::string_view context,
                                            const EffectHostTiming& timing, const Rounding& rounding,
                                            ScalarRange bounds) {
    const auto keys = validate_scalar_control(channel, rounding.name, context, bounds);
    if (!keys) return std::unexpected(keys.error());

    const auto first_value = round_sample(effects::sample_animatable_f64(channel, 0.0), rounding);
    if (!first_value) return unsupported<SteppedValue>(rounding.name, context);
    SteppedValue out{*first_value, std::nullopt};
    if (keys->empty() || timing.frame_rate_num == 0) return out;

    const std::uint32_t first = keyframe_frame(keys->front().time, timing, false);
    const std::uint32_t last = keyframe_frame(keys->back().time, timing, true);
    mlt::timeline::AutomationCurve steps;
    steps.points.push_back({0, static_cast<double>(*first_value), 0});
    std::uint32_t current = *first_value;
    for (std::uint64_t i = first; i <= last; ++i) {
        const double t = static_cast<double>(i) * timing.frame_rate_den / timing.frame_rate_num;
        const auto value = round_sample(effects::sample_animatable_f64(channel, t), rounding);
        if (!value) return unsupported<SteppedValue>(rounding.name, context);
        if (*value != current) {
            steps.points.push_back({static_cast<std::uint32_t>(i), static_cast<double>(*value), 0});
            current = *value;
        }
    }
    if (steps.points.size() > 1) out.steps = std::move(steps);
    return out;
}

}  // namespace

CompileResult<SteppedValue> compile_block_dissolve_dimension(const types::AnimatableValue<double>& channel,
                                                             std::string_view context,
                                                             const EffectHostTiming& timing) {
    return compile_stepped(channel, context, timing, kBlockRounding, ScalarRange{1.0, 32768.0});
}

CompileResult<SteppedValue> compile_mosaic_blocks(const types::AnimatableValue<double>& channel,
                                                  std::string_view context, const EffectHostTiming& timing) {
    constexpr double kMax = std::numeric_limits<double>::max();
    return compile_stepped(channel, context, timing, kMosaicRounding, ScalarRange{-kMax, kMax});
}

}  // namespace tavik::mlt_engine::compiler
