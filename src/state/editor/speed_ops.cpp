#include "state/editor/speed_ops.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <variant>

#include <fmt/format.h>

#include "effects/animation_resolve.hpp"
#include "state/editor/edit_support.hpp"
#include "state/editor/sequence_ops.hpp"
#include "state/editor/speed_ramp_map.hpp"
#include "types/export/settings.hpp"
#include "utils/exact_fraction.hpp"
#include "utils/frame_rate.hpp"

namespace tavik::state::editor {

namespace {

namespace ef = utils::exact_fraction;

std::string speed_range_message() {
    return "Speed values must be finite and between " + types::export_::plain_number_text(kMinSpeed) + "x and " +
           types::export_::plain_number_text(kMaxSpeed) + "x";
}

// Whole frames of `t` at N/M frames per second, nearest with halves up;
// none for a negative or broken time or a count that needs more than 32 bits.
std::optional<std::uint64_t> whole_frames(const types::Time& t, const utils::frame_rate::Rational& rate) {
    if (t.num < 0 || t.den == 0 || rate.denominator == 0) return std::nullopt;
    const ef::Int128 q = static_cast<ef::Int128>(t.den) * rate.denominator;
    const ef::Int128 f = (static_cast<ef::Int128>(t.num) * rate.numerator + q / 2) / q;
    if (f >= (ef::Int128{1} << 32)) return std::nullopt;
    return static_cast<std::uint64_t>(f);
}

}  // namespace

std::expected<void, TavikError> validate_clip_speed(const types::AnimatableValue<double>& speed) {
    if (const auto* fixed = std::get_if<types::Static<double>>(&speed)) {
        if (!is_supported_speed(fixed->value)) return refuse(speed_range_message());
        return {};
    }
    const auto& keys = std::get<types::Animated<double>>(speed).keyframes;
    if (keys.empty()) return refuse("Speed ramp must contain at least one keyframe");
    double previous = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto& k = keys[i];
        if (k.time.den == 0 || k.time.num < 0 || !is_supported_speed(k.value)) return refuse(speed_range_message());
        const double t = k.time.to_seconds();
        if (!std::isfinite(t) || (i > 0 && !(t > previous))) {
            return refuse("Speed ramp keyframe times must be strictly increasing");
        }
        previous = t;
    }
    return {};
}

std::expected<void, TavikError> validate_speed_placement(const std::vector<types::clip::ClipItem>& clips,
                                                         const types::clip::ClipItem& clip,
                                                         const types::Time& new_out) {
    if (!validate_no_overlap(clips, clip.timeline_in(), new_out, clip.id())) {
        return refuse(
            "speed_change_overlap: Speed change would overlap an existing clip. Enable ripple or make room on "
            "the track before changing speed.");
    }
    return {};
}

std::expected<void, TavikError> validate_fixed_duration_speed(const types::AnimatableValue<double>& speed,
                                                              const types::Time& duration,
                                                              const types::Time& source_start,
                                                              const types::Time& source_end, double fps) {
    const auto rate = utils::frame_rate::approximate_fps_to_rational(fps);
    const auto n = whole_frames(duration, rate);
    if (!n) return refuse("Speed ramp requires a valid clip duration");
    const auto start = whole_frames(source_start, rate);
    const auto end = whole_frames(source_end, rate);
    if (!start || !end) return refuse("Speed ramp requires a valid source range");
    const std::uint64_t available = *end > *start ? *end - *start : 0;

    const auto* animated = std::get_if<types::Animated<double>>(&speed);
    if (animated != nullptr && !animated->keyframes.empty()) {
        const double length = static_cast<double>(*n) * rate.denominator / rate.numerator;
        const double last = animated->keyframes.back().time.to_seconds();
        if (last > length + std::max(length, 1.0) * 0x1p-52) {
            return refuse("Speed ramp keyframes must stay within the clip duration");
        }
    }
    if (*n == 0) return {};

    double needed = 0;
    if (animated == nullptr) {
        needed = static_cast<double>(*n) * std::abs(std::get<types::Static<double>>(speed).value);
    } else {
        std::size_t cursor = 0;
        const std::span<const types::Keyframe<double>> keys(animated->keyframes);
        for (std::uint64_t k = 0; k < *n; ++k) {
            const double t = static_cast<double>(k) * rate.denominator / rate.numerator;
            needed += std::abs(effects::sample_keyframes_f64_with_cursor(keys, cursor, t));
        }
    }
    if (needed > static_cast<double>(available) + 1e-9) {
        return refuse(fmt::format("Speed ramp needs {:.3f} source frames but only {} are available", needed, available));
    }
    return {};
}

std::expected<void, TavikError> apply_speed_keyframe_mutation(types::AnimatableValue<double>& speed,
                                                              const SpeedKeyframeMutation& mutation) {
    std::vector<types::Keyframe<double>> keys;
    if (const auto* fixed = std::get_if<types::Static<double>>(&speed)) {
        keys.push_back({types::Time{0, 1}, fixed->value, types::easing::Linear{}});
    } else {
        keys = std::get<types::Animated<double>>(speed).keyframes;
    }
    if (auto changed = mutation(keys); !changed) return changed;
    types::AnimatableValue<double> candidate = types::Animated<double>{std::move(keys)};
    if (auto valid = validate_clip_speed(candidate); !valid) return valid;
    speed = std::move(candidate);
    return {};
}

}  // namespace tavik::state::editor
