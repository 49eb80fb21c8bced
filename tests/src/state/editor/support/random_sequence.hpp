#pragma once
// A generator of small, consistent sequences for property tests: video,
// audio and caption tracks; media clips with static, keyframed and reversed
// speeds; linked video/audio pairs; groups; text and caption clips; a
// caption document with absolute cues and cues linked to clips. The same
// seed always gives the same sequence.
//
//   for (std::uint64_t seed = 0; seed < 200; ++seed) {
//       types::Sequence s = random_sequence(seed);
//       SCOPED_TRACE(seed);
//       ...
//   }

#include <cstdint>
#include <vector>

#include "types/sequence.hpp"

namespace tavik::test::editor {

struct RandomSequenceOptions {
    int max_video_tracks = 2;
    int max_audio_tracks = 2;
    int max_clips_per_track = 5;
    bool caption_track = true;
    bool caption_document = true;
};

types::Sequence random_sequence(std::uint64_t seed, const RandomSequenceOptions& options = {});

// The ids of every clip of the sequence, track by track, for picking a
// command's target.
std::vector<utils::Uuid> all_clip_ids(const types::Sequence& sequence);

}  // namespace tavik::test::editor
