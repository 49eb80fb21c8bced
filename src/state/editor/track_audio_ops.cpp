#include "state/editor/track_audio_ops.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <variant>


namespace tavik::state::editor::track_audio_ops {

namespace {

using types::AnimatableValue;

// Kept free of the edit command header, which is costly to compile.
std::unexpected<TavikError> rejected(std::string message) {
    return std::unexpected(TavikError::edit_rejected(std::move(message)));
}
using types::Animated;
using types::Keyframe;
using types::Static;

AnimatableValue<double>& curve_of(types::Track& track, Curve curve) {
    return curve == Curve::Volume ? track.volume : track.pan;
}

double default_of(Curve curve) { return curve == Curve::Volume ? 1.0 : 0.0; }

types::Track* find(std::vector<types::Track>& tracks, const utils::Uuid& track_id) {
    for (auto& track : tracks) {
        if (track.id == track_id) return &track;
    }
    return nullptr;
}

// The first keyframe within the tolerance of `secs`, in list order.
std::vector<Keyframe<double>>::iterator find_match(std::vector<Keyframe<double>>& keys, double secs) {
    return std::find_if(keys.begin(), keys.end(), [secs](const Keyframe<double>& k) {
        return std::fabs(k.time.to_seconds() - secs) <= kMatchTolerance;
    });
}

void sort_by_time(std::vector<Keyframe<double>>& keys) {
    std::stable_sort(keys.begin(), keys.end(), [](const Keyframe<double>& a, const Keyframe<double>& b) {
        return a.time < b.time;
    });
}

// A time that cannot become a tick count would leave the curve with a
// keyframe nobody asked for; refuse it before anything changes.
std::unexpected<TavikError> time_out_of_range() { return rejected("Keyframe time is out of range"); }

}  // namespace

std::optional<types::Time> time_from_secs(double secs) {
    const double ticks = std::round(secs * static_cast<double>(kTicksPerSecond));
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(ticks) || ticks >= limit || ticks < -limit) return std::nullopt;
    const auto n = static_cast<std::int64_t>(ticks);
    if (n == 0) return types::Time{};
    return types::Time::from_rational(n, static_cast<std::uint32_t>(kTicksPerSecond));
}

PreviousCurve upsert_kf(std::vector<types::Track>& tracks, const utils::Uuid& track_id, Curve curve,
                        double time_secs, double value) {
    auto* track = find(tracks, track_id);
    if (track == nullptr) return rejected("Track not found");
    auto& current = curve_of(*track, curve);
    PreviousCurve previous = current;

    std::vector<Keyframe<double>> keys;
    if (const auto* animated = std::get_if<Animated<double>>(&current)) keys = animated->keyframes;
    if (auto hit = find_match(keys, time_secs); hit != keys.end()) {
        hit->value = value;
    } else {
        const auto time = time_from_secs(time_secs);
        if (!time) return time_out_of_range();
        keys.push_back(Keyframe<double>{*time, value, types::easing::Linear{}});
        sort_by_time(keys);
    }
    current = Animated<double>{std::move(keys)};
    return previous;
}

PreviousCurve remove_nearest_kf(std::vector<types::Track>& tracks, const utils::Uuid& track_id,
                                Curve curve, double time_secs) {
    auto* track = find(tracks, track_id);
    if (track == nullptr) return rejected("Track not found");
    auto& current = curve_of(*track, curve);
    auto* animated = std::get_if<Animated<double>>(&current);
    if (animated == nullptr) return rejected("Track curve has no keyframes");
    auto& keys = animated->keyframes;
    const auto hit = find_match(keys, time_secs);
    if (hit == keys.end()) return rejected("No keyframe near the requested time");

    PreviousCurve previous = current;
    keys.erase(hit);
    if (keys.empty()) current = Static<double>{default_of(curve)};
    return previous;
}

PreviousCurve move_kf(std::vector<types::Track>& tracks, const utils::Uuid& track_id, Curve curve,
                      double from_time_secs, double to_time_secs, double value) {
    auto* track = find(tracks, track_id);
    if (track == nullptr) return rejected("Track not found");
    auto& current = curve_of(*track, curve);
    auto* animated = std::get_if<Animated<double>>(&current);
    if (animated == nullptr) return rejected("Track curve has no keyframes");
    auto& keys = animated->keyframes;
    const auto hit = find_match(keys, from_time_secs);
    if (hit == keys.end()) return rejected("No keyframe at the source time");
    const auto time = time_from_secs(to_time_secs);
    if (!time) return time_out_of_range();

    PreviousCurve previous = current;
    hit->time = *time;
    hit->value = value;
    sort_by_time(keys);
    return previous;
}

}  // namespace tavik::state::editor::track_audio_ops
