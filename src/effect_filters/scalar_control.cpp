#include "effect_filters/scalar_control.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "effects/animation_resolve.hpp"
#include "effect_filters/simplify.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using mlt::timeline::AutomationCurve;
using mlt::timeline::AutomationPoint;
using Keys = std::span<const types::Keyframe<double>>;

constexpr std::uint8_t kLinear = 1;
constexpr std::uint8_t kHold = 0;

// time × rate as an exact quotient and remainder (time numerator × rate
// numerator over time denominator × rate denominator). Keyframe times are
// validated non-negative before this is reached.
struct FrameQuotient {
    __int128 quotient = 0;
    __int128 remainder = 0;
};

FrameQuotient frame_quotient(const types::Time& t, ScalarTiming timing) {
    const __int128 n = static_cast<__int128>(t.num) * timing.frame_rate_num;
    const __int128 d = static_cast<__int128>(t.den) * timing.frame_rate_den;
    return {n / d, n % d};
}

// Linear and hold keyframes exactly on frames within the clock pass
// through unchanged; anything else needs sampling.
std::optional<std::vector<AutomationPoint>> native_linear_or_hold_curve(Keys keys, ScalarTiming timing) {
    std::vector<AutomationPoint> points;
    points.reserve(keys.size());
    for (const auto& k : keys) {
        const bool linear = std::holds_alternative<types::easing::Linear>(k.easing);
        const bool hold = std::holds_alternative<types::easing::Hold>(k.easing);
        if (!linear && !hold) return std::nullopt;
        const auto q = frame_quotient(k.time, timing);
        if (q.remainder != 0 || q.quotient < 0 || q.quotient > timing.length_frames) return std::nullopt;
        points.push_back({static_cast<std::uint32_t>(q.quotient), k.value, linear ? kLinear : kHold});
    }
    return points;
}

// The first and last sampled frames, clamped to the clock length.
std::pair<std::uint32_t, std::uint32_t> sample_window(Keys keys, ScalarTiming timing) {
    const std::uint32_t length = timing.length_frames;
    auto clamp = [length](__int128 f) {
        if (f < 0 || f >= length || f > std::numeric_limits<std::uint32_t>::max()) return length;
        return static_cast<std::uint32_t>(f);
    };
    const auto a = frame_quotient(keys.front().time, timing);
    const auto b = frame_quotient(keys.back().time, timing);
    return {clamp(a.quotient), clamp(b.quotient + (b.remainder != 0 ? 1 : 0))};
}

ScalarControl from_points(std::vector<AutomationPoint> points) {
    const double first = points.front().value;
    const bool flat = std::all_of(points.begin(), points.end(),
                                  [first](const AutomationPoint& p) { return near_equal(p.value, first); });
    if (flat) return {first, std::nullopt};
    return {first, AutomationCurve{std::move(points)}};
}

double frame_seconds(std::uint32_t frame, ScalarTiming timing) {
    return static_cast<double>(frame) * static_cast<double>(timing.frame_rate_den) /
           static_cast<double>(timing.frame_rate_num);
}

}  // namespace

bool near_equal(double a, double b) {
    return std::abs(a - b) <= 1e-12 * std::max({std::abs(a), std::abs(b), 1.0});
}

CompileResult<ScalarControl> compile_scalar_control(const types::AnimatableValue<double>& value,
                                                    std::string_view name, std::string_view context,
                                                    ScalarRange range, ScalarTiming timing) {
    auto keys = validate_scalar_control(value, name, context, range);
    if (!keys) return std::unexpected(std::move(keys.error()));
    if (const auto* s = std::get_if<types::Static<double>>(&value)) return ScalarControl{s->value, std::nullopt};
    // A clock without a rate has no frames to place keyframes on.
    if (timing.frame_rate_num == 0 || timing.frame_rate_den == 0) return unsupported<ScalarControl>(name, context);

    if (auto native = native_linear_or_hold_curve(*keys, timing)) return from_points(std::move(*native));

    const auto [first, last] = sample_window(*keys, timing);
    const std::uint32_t length = timing.length_frames;
    std::vector<AutomationPoint> points;
    points.reserve(static_cast<std::size_t>(last >= first ? last - first : 0) + 3);
    if (first > 0) points.push_back({0, keys->front().value, kLinear});
    std::size_t cursor = 0;
    for (std::uint64_t f = first; f <= last; ++f) {
        const double s = effects::sample_keyframes_f64_with_cursor(*keys, cursor,
                                                                   frame_seconds(static_cast<std::uint32_t>(f), timing));
        if (!std::isfinite(s) || !range.contains(s)) return unsupported<ScalarControl>(name, context);
        points.push_back({static_cast<std::uint32_t>(f), s, kLinear});
    }
    if (last < length) points.push_back({length, keys->back().value, kLinear});
    return from_points(simplify_linear_samples(std::move(points)));
}

CompileResult<ScalarControl> compile_mapped_scalar_control(const types::AnimatableValue<double>& value,
                                                           std::string_view name, std::string_view context,
                                                           ScalarRange source_range, ScalarRange mapped_range,
                                                           const std::function<double(double)>& map,
                                                           ScalarTiming timing) {
    auto keys = validate_scalar_control(value, name, context, source_range);
    if (!keys) return std::unexpected(std::move(keys.error()));
    auto mapped = [&](double s) -> std::optional<double> {
        if (!std::isfinite(s) || !source_range.contains(s)) return std::nullopt;
        const double w = map(s);
        if (!std::isfinite(w) || !mapped_range.contains(w)) return std::nullopt;
        return w;
    };
    if (const auto* s = std::get_if<types::Static<double>>(&value)) {
        const auto w = mapped(s->value);
        if (!w) return unsupported<ScalarControl>(name, context);
        return ScalarControl{*w, std::nullopt};
    }
    if (timing.frame_rate_num == 0 || timing.frame_rate_den == 0) return unsupported<ScalarControl>(name, context);

    const auto [first, last] = sample_window(*keys, timing);
    const std::uint32_t length = timing.length_frames;
    std::vector<AutomationPoint> points;
    points.reserve(static_cast<std::size_t>(last >= first ? last - first : 0) + 3);
    std::size_t cursor = 0;
    auto append = [&](std::uint32_t f) {
        const auto w = mapped(effects::sample_keyframes_f64_with_cursor(*keys, cursor, frame_seconds(f, timing)));
        if (!w) return false;
        points.push_back({f, *w, kLinear});
        return true;
    };
    if (first > 0 && !append(0)) return unsupported<ScalarControl>(name, context);
    for (std::uint64_t f = first; f <= last; ++f) {
        if (!append(static_cast<std::uint32_t>(f))) return unsupported<ScalarControl>(name, context);
    }
    if (last < length && !append(length)) return unsupported<ScalarControl>(name, context);
    return from_points(simplify_linear_samples(std::move(points)));
}

types::AnimatableValue<double> map_animatable_scalar(const types::AnimatableValue<double>& value,
                                                     const std::function<double(double)>& map) {
    if (const auto* s = std::get_if<types::Static<double>>(&value)) return types::Static<double>{map(s->value)};
    auto animated = std::get<types::Animated<double>>(value);
    for (auto& k : animated.keyframes) k.value = map(k.value);
    return animated;
}

types::AnimatableValue<double> map_animatable_scalar(const std::optional<types::AnimatableValue<double>>& value,
                                                     double fallback) {
    if (!value) return types::Static<double>{fallback};
    return *value;
}

types::AnimatableValue<double> map_color_scalar_with_empty_default(
    const std::optional<types::AnimatableValue<double>>& value) {
    return map_animatable_scalar(value, 0.0);
}

}  // namespace tavik::mlt_engine::compiler
