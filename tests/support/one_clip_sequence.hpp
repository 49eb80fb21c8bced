#pragma once
// A sequence of one video track holding one media clip at normal speed,
// full opacity and volume: what the render tests and benchmarks compile
// when they need a real graph over a clip ffmpeg made.
//
//   auto s = test::one_clip_sequence({.media = item.id, .width = 320, .height = 180, .fps = 25});

#include <cstdint>
#include <utility>

#include "types/clip/item.hpp"
#include "types/sequence.hpp"
#include "types/track.hpp"

namespace tavik::test {

struct OneClip {
    utils::Uuid media;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 25;
    // Whole seconds: the clip shows source [0, length) at [start, start + length).
    std::int64_t start = 0;
    std::int64_t length = 1;
    utils::Uuid sequence = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000b1");
    utils::Uuid track = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000c1");
    utils::Uuid clip = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000d1");
};

inline types::Sequence one_clip_sequence(const OneClip& c) {
    types::Sequence s;
    s.id = c.sequence;
    s.name = "One clip";
    s.width = c.width;
    s.height = c.height;
    s.fps = c.fps;
    s.sample_rate = 48000;
    types::Track track;
    track.id = c.track;
    track.name = "V1";
    track.track_type = types::TrackType::Video;
    types::clip::Clip clip;
    clip.id = c.clip;
    clip.media_ref = c.media;
    clip.track_id = track.id;
    clip.timeline_in = {c.start, 1};
    clip.timeline_out = {c.start + c.length, 1};
    clip.source_in = {0, 1};
    clip.source_out = {c.length, 1};
    clip.speed = types::Static<double>{1.0};
    clip.opacity = types::Static<double>{1.0};
    clip.audio_volume = types::Static<double>{1.0};
    track.clips.push_back(std::move(clip));
    s.tracks.push_back(std::move(track));
    return s;
}

// The same clip again on an audio track "A1", so the sequence plays sound.
inline types::Sequence with_audio_track(types::Sequence s) {
    types::Track audio = s.tracks[0];
    audio.id = utils::Uuid::v4();
    audio.name = "A1";
    audio.track_type = types::TrackType::Audio;
    auto* clip = audio.clips[0].get_if<types::clip::Clip>();
    clip->id = utils::Uuid::v4();
    clip->track_id = audio.id;
    s.tracks.push_back(std::move(audio));
    return s;
}

}  // namespace tavik::test
