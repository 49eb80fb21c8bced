#pragma once
// The editor's clip transitions and audio crossfades of one compiled track:
// overlaps between abutting clips (with the two clips lengthened into each
// other), and fades of one clip where no overlap is possible.
//
//   auto transitions = compile_track_transitions(kind, origins, clips, media, render, profile);
//   // clips were lengthened, re-timed and faded in place

#include <cstdint>
#include <span>
#include <vector>

#include "effect_filters/compile_error.hpp"
#include "mlt_engine/compiler/render_context.hpp"
#include "mlt_engine/compiler/video_fade.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/clip/media.hpp"
#include "types/time.hpp"
#include "types/transition.hpp"

namespace tavik::mlt_engine::compiler {

// The compositor's code of a picture transition. "Fade" has none (it is a
// fade of one clip) and fails. A feather, and a direction on a kind that
// draws none, are dropped with a warning.
CompileResult<std::uint8_t> compile_video_transition(const types::Transition& transition);

// A transition's (or crossfade's, or fade's) length in whole frames, halves
// rounding up. Zero frames is Unsupported "sub-frame transition duration";
// negative or past u32 is InvalidTime "transition duration".
CompileResult<std::uint32_t> transition_duration_frames(const types::Time& duration, std::uint32_t fps_num,
                                                        std::uint32_t fps_den);

// A "Fade" (or a dangling fade) as a fade of one clip of `clip_frames`
// frames; longer than the clip is Unsupported "video fade duration".
CompileResult<VideoFade> compile_clip_video_fade(const types::Transition& transition, bool fade_out,
                                                 std::uint32_t clip_frames, std::uint32_t fps_num,
                                                 std::uint32_t fps_den);

// 0 linear (EqualGain mixes the same way), 1 equal power, 2 exponential.
std::uint8_t crossfade_curve_code(types::CrossfadeCurve curve);

// Turns the transitions of one compiled track into its transition list.
// `clip_origins[i]` is the editor media clip `clips[i]` was compiled from,
// or null for colour mattes, adjustment and nested clips, which take part
// in no transition. `clips` is changed in place: overlapping clips grow into
// each other (borrowing source handles, or frozen frames where the source
// has none), fades become opacity automation or audio fades. `track_kind`
// must be VideoOnly or AudioOnly. The first failure ends the track; the
// clips are then left half-changed and must be dropped.
CompileResult<std::vector<mlt::timeline::TrackTransitionSpec>> compile_track_transitions(
    mlt::timeline::TrackKind track_kind, std::span<const types::clip::Clip* const> clip_origins,
    std::vector<mlt::timeline::ClipSpec>& clips, const MediaMap& media, const RenderContext& render,
    const mlt::timeline::SequenceProfile& profile);

}  // namespace tavik::mlt_engine::compiler
