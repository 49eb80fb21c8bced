#include "tavik-mlt/src/timeline/transition_nesting.hpp"

#include <gtest/gtest.h>

#include "tests/tavik-mlt/timeline/contract_fixture.hpp"

namespace tavik::mlt::timeline {
namespace {

using namespace testing;
using transition_nesting::nest_transition_clips;

TrackSpec mixed_track(TrackKind kind) {
    TrackSpec track;
    track.kind = kind;
    track.clips.push_back(media_clip(0, 30));
    ClipSpec colour = media_clip(20, 30);
    colour.source = clip_source::Color{"#ff0000"};
    track.clips.push_back(colour);
    track.clips.push_back(media_clip(50, 30, "/media/b.mov"));
    track.transitions.push_back({0, 10, std::uint8_t{3}, TransitionAudioMode::LinearMix});
    return track;
}

TEST(TransitionNesting, WrapsMediaClipsOfPictureOnlyTransitions) {
    TrackSpec track = mixed_track(TrackKind::VideoOnly);
    track.clips[0].transform = identity_transform();
    track.clips[0].transform->blend_mode = 4;
    track.clips[0].opacity = 0.5;
    track.clips[0].source_in = 7;
    const TrackSpec nested = nest_transition_clips(track, hd_profile(), 48000);

    ASSERT_EQ(nested.clips.size(), 3u);
    EXPECT_EQ(nested.clips[1], track.clips[1]);  // colour: not nested
    EXPECT_EQ(nested.clips[2], track.clips[2]);  // no transition
    EXPECT_EQ(nested.transitions, track.transitions);

    const ClipSpec& outer = nested.clips[0];
    EXPECT_EQ(outer.timeline_start, 0u);
    EXPECT_EQ(outer.source_in, 0u);
    EXPECT_EQ(outer.opacity, 0.5);
    ASSERT_TRUE(outer.transform);
    EXPECT_EQ(outer.transform->blend_mode, 4u);
    EXPECT_EQ(outer.transform->source_width, 1920u);
    const auto* source = outer.source.as<clip_source::Nested>();
    ASSERT_NE(source, nullptr);
    const TimelineSpec& inner = *source->timeline;
    EXPECT_EQ(inner.explicit_duration, 30u);
    ASSERT_EQ(inner.tracks.size(), 1u);
    EXPECT_EQ(inner.tracks[0].kind, TrackKind::VideoOnly);
    EXPECT_EQ(inner.tracks[0].clips[0].source_in, 7u);
    EXPECT_EQ(inner.tracks[0].clips[0].opacity, 1.0);
    EXPECT_EQ(inner.tracks[0].clips[0].transform, track.clips[0].transform);
    EXPECT_TRUE(inner.validate());
}

TEST(TransitionNesting, WrapsProcessedSoundOnlyClips) {
    TrackSpec track = mixed_track(TrackKind::AudioOnly);
    track.transitions[0].video_kind.reset();
    track.clips[1].source = clip_source::MediaFile{"/media/c.wav"};
    track.clips[1].audio_fades.push_back({5, 1, 1});
    const TrackSpec nested = nest_transition_clips(track, hd_profile(), 44100);
    EXPECT_EQ(nested.clips[0], track.clips[0]);  // gain 1, nothing to carry
    const ClipSpec& outer = nested.clips[1];
    EXPECT_EQ(outer.timeline_start, 20u);
    EXPECT_TRUE(outer.audio_fades.empty());
    const TimelineSpec& inner = *outer.source.as<clip_source::Nested>()->timeline;
    EXPECT_EQ(inner.audio_sample_rate, 44100u);
    EXPECT_EQ(inner.tracks[0].clips[0].timeline_start, 0u);
    EXPECT_EQ(inner.tracks[0].clips[0].audio_fades.size(), 1u);
}

TEST(TransitionNesting, LeavesAudioVideoTracksAlone) {
    const TrackSpec track = mixed_track(TrackKind::AudioVideo);
    EXPECT_EQ(nest_transition_clips(track, hd_profile(), 48000), track);
}

}  // namespace
}  // namespace tavik::mlt::timeline
