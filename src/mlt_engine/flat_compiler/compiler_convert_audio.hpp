#pragma once
// The sound of one flat segment: the clip's own gain, mute and audio effects
// folded together with its track's gain, pan, mute and solo state and the
// sequence's master volume, and the explicit crossfades at clip edges. The
// speech-to-text mix-down decides from `mute` and the static volume whether
// a segment is heard.

#include <cstddef>
#include <utility>
#include <vector>

#include "taviklang/resolve/timeline.hpp"
#include "types/animation.hpp"
#include "types/automation_mode.hpp"
#include "types/clip/media.hpp"

namespace tavik::state::compiler_convert_audio {

namespace rt = taviklang::resolve::timeline;

// A track's curves run on its sequence's clock, a clip's on its own (0 is
// its first frame): the bake moves the track's onto the clip's.
struct TrackAudioContext {
    types::AnimatableValue<double> volume = types::Static<double>{1.0};
    types::AnimatableValue<double> pan = types::Static<double>{0.0};
    double master_volume = 1.0;
    bool muted = false;
    bool muted_by_solo = false;
    types::AutomationMode automation_mode = types::AutomationMode::Off;
    // For a clip flattened out of nested sequences: the volumes of the nested
    // audio tracks it came through, on this sequence's clock, their
    // automation modes applied.
    std::vector<types::AnimatableValue<double>> nested_volumes;
};

// The curve a track plays: with automation off only its static value, else
// its first keyframe, else `neutral`; with automation on, the curve itself.
types::AnimatableValue<double> effective_track_curve(const types::AnimatableValue<double>& value,
                                                     types::AutomationMode mode, double neutral);

// The curve with every keyframe `offset` later.
types::AnimatableValue<double> shifted(types::AnimatableValue<double> value, const types::Time& offset);

// A curve on the sequence's clock seen from a clip starting at `clip_start`:
// keyframes before the clip give way to one at its first frame holding the
// curve's value there, so no keyframe time is negative.
types::AnimatableValue<double> on_clip_clock(const types::AnimatableValue<double>& value,
                                             const types::Time& clip_start);

// Volume, the enabled effects (a later one of a kind wins) and mute.
rt::ResolvedAudioOps convert_clip_audio_ops(const types::clip::Clip& clip);

// The clip's gain times the track's (and the nested tracks') and the
// master's, the track's pan, and the track's mute or solo mute, all on the
// clock of the clip that starts at `clip_start`.
rt::ResolvedAudioOps bake_track_audio(rt::ResolvedAudioOps ops, const TrackAudioContext& context,
                                      const types::Time& clip_start);

// clip(t) × track(t) × master at every key time of either list.
std::vector<taviklang::ast::Keyframe<double>> merge_keyframes_product(
    const std::vector<taviklang::ast::Keyframe<double>>& clip,
    const std::vector<taviklang::ast::Keyframe<double>>& track, double master);

using ClipSegment = std::pair<const types::clip::Clip*, std::size_t>;

// Sets each segment's `crossfade_in` from its clip's own, else the previous
// clip's outgoing crossfade.
void apply_explicit_audio_crossfades(const std::vector<ClipSegment>& pairs, std::vector<rt::RenderSegment>& segments);

}  // namespace tavik::state::compiler_convert_audio
