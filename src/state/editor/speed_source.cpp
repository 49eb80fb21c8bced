#include "state/editor/speed_source.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <variant>

#include "effects/animation_resolve.hpp"
#include "state/editor/edit_support.hpp"
#include "utils/exact_fraction.hpp"

namespace tavik::state::editor {

namespace {

using types::AnimatableValue;
using types::Time;

constexpr std::uint32_t kTicks = utils::exact_fraction::kTicksPerSecond;

const types::Animated<double>* keyframed(const AnimatableValue<double>& speed) {
    return std::get_if<types::Animated<double>>(&speed);
}

}  // namespace

Time round_to_ticks(double seconds) {
    const std::int64_t ticks = utils::exact_fraction::round_saturating(seconds * kTicks);
    if (ticks == 0) return Time{0, 1};
    return Time::from_rational(ticks, kTicks);
}

Time source_travel(const AnimatableValue<double>& speed, const Time& from, const Time& to, double fps) {
    const Time length = to - from;
    if (const auto* fixed = std::get_if<types::Static<double>>(&speed)) {
        const double v = std::abs(fixed->value);
        if (v == 1.0) return length;
        return round_to_ticks(length.to_seconds() * v);
    }
    // Without a frame grid there is nothing to sum over; the stretch plays
    // as if at normal speed rather than stopping the process on a zero rate.
    if (!usable_fps(fps)) return length;
    const auto& keys = keyframed(speed)->keyframes;
    const std::int64_t f1 = from.to_frames(fps);
    const std::int64_t f2 = to.to_frames(fps);
    const std::int64_t lo = std::min(f1, f2);
    const std::int64_t hi = std::max(f1, f2);
    double sum = 0;
    std::size_t cursor = 0;
    for (std::int64_t i = lo; i < hi; ++i) {
        const double s = Time::from_frames(i, fps).to_seconds();
        sum += std::abs(effects::sample_keyframes_f64_with_cursor(std::span(keys), cursor, s));
    }
    if (f2 < f1) sum = -sum;
    return round_to_ticks(sum / fps);
}

AnimatableValue<double> speed_window(const AnimatableValue<double>& speed, const Time& from,
                                     const Time& to, double fps) {
    const auto* animated = keyframed(speed);
    if (animated == nullptr || !usable_fps(fps)) return speed;
    const auto& keys = animated->keyframes;
    const std::int64_t f1 = from.to_frames(fps);
    const std::int64_t f2 = to.to_frames(fps);
    types::Animated<double> out;
    if (f2 < f1) return out;
    std::size_t cursor = 0;
    for (std::int64_t i = f1; i <= f2; ++i) {
        const double value = effects::sample_keyframes_f64_with_cursor(
            std::span(keys), cursor, Time::from_frames(i, fps).to_seconds());
        types::Keyframe<double> key{Time::from_frames(i - f1, fps), value, types::easing::Linear{}};
        auto& list = out.keyframes;
        if (list.size() >= 2) {
            const auto& a = list[list.size() - 2];
            const auto& b = list.back();
            const double ta = a.time.to_seconds();
            const double tb = b.time.to_seconds();
            const double tc = key.time.to_seconds();
            const double on_line = a.value + (value - a.value) * (tb - ta) / (tc - ta);
            if (std::abs(b.value - on_line) <= 1e-12) list.pop_back();
        }
        list.push_back(std::move(key));
    }
    return out;
}

void roll_start(types::clip::Clip& clip, const Time& delta, double fps) {
    const Time length = clip.timeline_out - clip.timeline_in;
    const Time travel = source_travel(clip.speed, Time{0, 1}, delta, fps);
    if (clip.reverse) {
        clip.source_out = clip.source_out - travel;
        if (clip.audio_source_out) *clip.audio_source_out = *clip.audio_source_out - travel;
    } else {
        clip.source_in = clip.source_in + travel;
        if (clip.audio_source_in) *clip.audio_source_in = *clip.audio_source_in + travel;
    }
    clip.speed = speed_window(clip.speed, delta, length, fps);
    clip.timeline_in = clip.timeline_in + delta;
}

void roll_end(types::clip::Clip& clip, const Time& delta, double fps) {
    const Time length = clip.timeline_out - clip.timeline_in;
    const Time travel = source_travel(clip.speed, length, length + delta, fps);
    if (clip.reverse) {
        clip.source_in = clip.source_in - travel;
        if (clip.audio_source_in) *clip.audio_source_in = *clip.audio_source_in - travel;
    } else {
        clip.source_out = clip.source_out + travel;
        if (clip.audio_source_out) *clip.audio_source_out = *clip.audio_source_out + travel;
    }
    clip.speed = speed_window(clip.speed, Time{0, 1}, length + delta, fps);
    clip.timeline_out = clip.timeline_out + delta;
}

void split_media(types::clip::Clip& left, types::clip::Clip& right, double fps) {
    const Time point = right.timeline_in;
    const Time offset = point - left.timeline_in;
    const Time length = left.timeline_out - left.timeline_in;
    const Time travel = source_travel(left.speed, Time{0, 1}, offset, fps);

    std::optional<Time> audio_point;
    if (left.audio_source_in || left.audio_source_out) {
        audio_point = left.reverse ? left.audio_source_out.value_or(left.source_out) - travel
                                   : left.audio_source_in.value_or(left.source_in) + travel;
    }
    if (!left.reverse) {
        const Time source_point = left.source_in + travel;
        left.source_out = source_point;
        right.source_in = source_point;
        if (audio_point) {
            left.audio_source_out = *audio_point;
            right.audio_source_in = *audio_point;
        }
    } else {
        // A reversed clip plays its source backwards: the left piece holds
        // the later part of the source.
        const Time source_point = left.source_out - travel;
        left.source_in = source_point;
        right.source_out = source_point;
        if (audio_point) {
            left.audio_source_in = *audio_point;
            right.audio_source_out = *audio_point;
        }
    }
    const AnimatableValue<double> old_speed = left.speed;
    right.speed = speed_window(old_speed, offset, length, fps);
    left.speed = speed_window(old_speed, Time{0, 1}, offset, fps);
    left.timeline_out = point;
}

Time slide_source_delta(const types::clip::Clip& clip, const Time& delta) {
    const auto* fixed = std::get_if<types::Static<double>>(&clip.speed);
    if (clip.freeze_frame || clip.reverse || clip.source_speed_points || fixed == nullptr ||
        fixed->value == 1.0) {
        return delta;
    }
    return round_to_ticks(delta.to_seconds() * std::abs(fixed->value));
}

}  // namespace tavik::state::editor
