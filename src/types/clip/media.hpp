#pragma once
// A media clip: a range of one media item of the pool played on a track,
// with its speed, picture and sound settings, effects, transitions, masks,
// grade, link and group. Plain data: it checks no relation between its
// fields; trimming, speed changes, linking and grouping are the editor's.
//
// It exists in JSON only as the `media` kind of a clip item: the clip item
// writes {"type":"media"} first and then this record's keys (write_fields).

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "types/animation.hpp"
#include "types/audio_effect.hpp"
#include "types/clip/blend.hpp"
#include "types/clip/write_rules.hpp"
#include "types/mask.hpp"
#include "types/spatial/color_ops.hpp"
#include "types/spatial/transform.hpp"
#include "types/time.hpp"
#include "types/transition.hpp"
#include "types/video_effect.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::clip {

struct Clip {
    utils::Uuid id;
    utils::Uuid media_ref;  // the media item whose file is played
    utils::Uuid track_id;
    Time timeline_in;
    Time timeline_out;
    Time source_in;  // in the media's own time
    Time source_out;
    // A separate source range for the sound, overriding source_in/out.
    std::optional<Time> audio_source_in;
    std::optional<Time> audio_source_out;
    AnimatableValue<double> speed;  // playback rate factor
    // Speed-ramp points: times in the media's own time, values speed factors.
    std::optional<std::vector<Keyframe<double>>> source_speed_points;
    bool reverse = false;
    AnimatableValue<double> opacity;
    SpatialOps spatial;
    AnimatableValue<double> audio_volume;  // gain factor
    bool audio_muted = false;
    bool is_enabled = true;
    std::optional<utils::Uuid> linked_clip_id;
    bool is_linked = false;
    std::optional<Transition> transition_in;
    std::optional<Transition> transition_out;
    std::optional<AudioCrossfade> audio_crossfade_in;
    std::optional<AudioCrossfade> audio_crossfade_out;
    std::vector<Mask> masks;
    ColorOps color_ops;
    std::vector<VideoEffect> effects;
    std::vector<AudioEffect> audio_effects;
    BlendMode blend_mode = BlendMode::Normal;
    // A held frame: its source position in seconds of the media's time.
    std::optional<double> freeze_frame;
    std::optional<std::string> label_color;  // any text the page chose
    std::optional<utils::Uuid> group_id;

    // The length on the timeline, timeline_out - timeline_in, exact and
    // never clamped (negative when out lies before in).
    Time duration() const { return timeline_out - timeline_in; }

    friend bool operator==(const Clip&, const Clip&) = default;
};

// "Clip { id: …, media_ref: …, … }" with all 31 fields in order.
std::string to_debug_string(const Clip& clip);
std::ostream& operator<<(std::ostream& os, const Clip& clip);

}  // namespace tavik::types::clip

// Optional fields are written as null, except the ramp, the crossfades, the
// freeze and the group, which are left out when absent; `audio_muted` is
// left out when false. In the array form only the fields with a default may
// be left off: the optional ones written as null must be given.
template <>
struct tavik::json::Codec<tavik::types::clip::Clip>
    : tavik::json::Record<tavik::types::clip::Clip, "Clip"> {
    using C = tavik::types::clip::Clip;
    static constexpr auto fields = std::tuple{
        field<"id">(&C::id),
        field<"media_ref">(&C::media_ref),
        field<"track_id">(&C::track_id),
        field<"timeline_in">(&C::timeline_in),
        field<"timeline_out">(&C::timeline_out),
        field<"source_in">(&C::source_in),
        field<"source_out">(&C::source_out),
        field<"audio_source_in">(&C::audio_source_in),
        field<"audio_source_out">(&C::audio_source_out),
        field<"speed">(&C::speed),
        field<"source_speed_points">(&C::source_speed_points).with_default().skip_if_absent(),
        field<"reverse">(&C::reverse),
        field<"opacity">(&C::opacity),
        field<"spatial">(&C::spatial),
        field<"audio_volume">(&C::audio_volume),
        field<"audio_muted">(&C::audio_muted)
            .with_default()
            .skip_if(&tavik::types::clip::detail::is_false),
        field<"is_enabled">(&C::is_enabled),
        field<"linked_clip_id">(&C::linked_clip_id),
        field<"is_linked">(&C::is_linked),
        field<"transition_in">(&C::transition_in),
        field<"transition_out">(&C::transition_out),
        field<"audio_crossfade_in">(&C::audio_crossfade_in).with_default().skip_if_absent(),
        field<"audio_crossfade_out">(&C::audio_crossfade_out).with_default().skip_if_absent(),
        field<"masks">(&C::masks).with_default(),
        field<"color_ops">(&C::color_ops),
        field<"effects">(&C::effects),
        field<"audio_effects">(&C::audio_effects).with_default(),
        field<"blend_mode">(&C::blend_mode).with_default(),
        field<"freeze_frame">(&C::freeze_frame).with_default().skip_if_absent(),
        field<"label_color">(&C::label_color),
        field<"group_id">(&C::group_id).with_default().skip_if_absent(),
    };

    // Only ever written as the `media` arm of a clip item (write_fields).
    template <class W>
    static bool write(W& w, const C& clip) = delete;
};

// Compiled once, in media.cpp.
TAVIK_JSON_EXTERN(tavik::types::clip::Clip);
