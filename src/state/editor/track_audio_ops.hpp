#pragma once
// Keyframe edits of a track's volume and pan curves, addressed by a time in
// seconds. Unlike clip keyframes these find a keyframe within 1 ms of the
// given time, place new keyframes on the 1/300300 s tick grid, and turn a
// static curve into a keyframe list without keeping the static value.
//
// Each operation returns the curve as it was before, so that the caller can
// undo it by setting that curve back. A refusal changes nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "types/animation.hpp"
#include "types/time.hpp"
#include "types/track.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::editor::track_audio_ops {

// Which curve of the track: 0 is `volume`, 1 is `pan`.
enum class Curve : std::uint8_t { Volume = 0, Pan = 1 };

using PreviousCurve = std::expected<types::AnimatableValue<double>, TavikError>;

// A keyframe within this many seconds of the requested time matches it.
inline constexpr double kMatchTolerance = 0.001;
// New and moved keyframes land on ticks of 1/kTicksPerSecond s.
inline constexpr std::int64_t kTicksPerSecond = 300300;

// `secs` rounded to the nearest tick (halves away from zero), reduced; none
// when `secs` is not finite or the tick count does not fit 64 bits.
std::optional<types::Time> time_from_secs(double secs);

// Sets the value of the first keyframe within the tolerance of `time_secs`,
// or adds a linear keyframe there and keeps the list in time order.
PreviousCurve upsert_kf(std::vector<types::Track>& tracks, const utils::Uuid& track_id, Curve curve,
                        double time_secs, double value);

// Removes the first keyframe within the tolerance of `time_secs`; an emptied
// curve becomes static at its default (volume 1.0, pan 0.0).
PreviousCurve remove_nearest_kf(std::vector<types::Track>& tracks, const utils::Uuid& track_id,
                                Curve curve, double time_secs);

// Moves the first keyframe within the tolerance of `from_time_secs` to
// `to_time_secs` with `value`, keeping its easing.
PreviousCurve move_kf(std::vector<types::Track>& tracks, const utils::Uuid& track_id, Curve curve,
                      double from_time_secs, double to_time_secs, double value);

}  // namespace tavik::state::editor::track_audio_ops
