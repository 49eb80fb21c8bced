#pragma once
// Before tracks are compiled, each clip taking part in a clip-edge
// transition on a picture-only or sound-only track is wrapped into a
// one-clip nested timeline carrying the clip's own processing, so that the
// playlist mix receives the processed result.

#include <cstdint>

#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline::transition_nesting {

TrackSpec nest_transition_clips(const TrackSpec& track, const SequenceProfile& profile,
                                std::uint32_t audio_sample_rate);

ClipSpec nest_video_clip(const ClipSpec& clip, const SequenceProfile& profile,
                         std::uint32_t audio_sample_rate);
ClipSpec nest_audio_clip(const ClipSpec& clip, const SequenceProfile& profile,
                         std::uint32_t audio_sample_rate);

// A Nested source holding one track of `kind` with the one clip, as long as
// the clip.
ClipSource one_clip_timeline(TrackKind kind, const ClipSpec& clip, const SequenceProfile& profile,
                             std::uint32_t audio_sample_rate);

}  // namespace tavik::mlt::timeline::transition_nesting
