// What playback asks of a sequence: audible audio (whether the MLT audio
// clock can drive playback) and the next video cut after a time.

#include "preview/monitors/program/playback/cache/inputs.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "types/clip/special.hpp"
#include "types/clip/text_clip.hpp"
#include "types/track.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {
namespace {

const utils::Uuid kVideo = *utils::Uuid::parse("11111111-1111-4111-8111-111111111111");
const utils::Uuid kStill = *utils::Uuid::parse("22222222-2222-4222-8222-222222222222");
const utils::Uuid kSilent = *utils::Uuid::parse("33333333-3333-4333-8333-333333333333");
const utils::Uuid kMissing = *utils::Uuid::parse("44444444-4444-4444-8444-444444444444");

std::vector<types::MediaItem> media() {
    std::vector<types::MediaItem> items(3);
    items[0].id = kVideo;
    items[0].file_path = "/m/a.mov";
    items[0].media_info.has_audio = true;
    items[0].media_info.duration = 10;
    items[0].media_info.codec_video = "h264";
    items[1].id = kStill;
    items[1].file_path = "/m/b.png";
    items[2].id = kSilent;
    items[2].file_path = "/m/c.mov";
    items[2].media_info.duration = 10;
    return items;
}

types::Time at(double seconds) { return types::Time::from_rational(static_cast<std::int64_t>(seconds * 1000), 1000); }

types::clip::ClipItem media_clip(utils::Uuid ref, double in, double out, bool transition_in = false,
                                 bool transition_out = false) {
    types::clip::Clip clip;
    clip.media_ref = ref;
    clip.timeline_in = at(in);
    clip.timeline_out = at(out);
    if (transition_in) clip.transition_in = types::Transition{};
    if (transition_out) clip.transition_out = types::Transition{};
    return types::clip::ClipItem(std::move(clip));
}

types::clip::ClipItem nested_clip(double in, double out) {
    types::clip::NestedClip clip;
    clip.timeline_in = at(in);
    clip.timeline_out = at(out);
    return types::clip::ClipItem(std::move(clip));
}

types::Track track(types::TrackType type, std::vector<types::clip::ClipItem> clips, bool muted = false,
                   bool solo = false) {
    types::Track t;
    t.track_type = type;
    t.clips = std::move(clips);
    t.is_muted = muted;
    t.is_solo = solo;
    return t;
}

TEST(PlaybackInputsAudio, AudibleAudioFollowsSoloMuteAndTheMediaItself) {
    using TT = types::TrackType;
    auto muted_clip = [] {
        auto item = media_clip(kVideo, 0, 5);
        item.get_if<types::clip::Clip>()->audio_muted = true;
        return item;
    };
    auto disabled_clip = [] {
        auto item = media_clip(kVideo, 0, 5);
        item.get_if<types::clip::Clip>()->is_enabled = false;
        return item;
    };
    struct Case {
        const char* name;
        std::vector<types::Track> tracks;
        bool audible;
    };
    const std::vector<Case> cases = {
        {"no tracks", {}, false},
        {"an audio clip with sound", {track(TT::Audio, {media_clip(kVideo, 0, 5)})}, true},
        {"a video track's sound does not count", {track(TT::Video, {media_clip(kVideo, 0, 5)})}, false},
        {"a muted track", {track(TT::Audio, {media_clip(kVideo, 0, 5)}, true)}, false},
        {"a solo track that is muted leaves no candidate",
         {track(TT::Audio, {media_clip(kVideo, 0, 5)}, true, true), track(TT::Audio, {media_clip(kVideo, 0, 5)})},
         false},
        {"a solo track wins over the others",
         {track(TT::Audio, {media_clip(kSilent, 0, 5)}, false, true), track(TT::Audio, {media_clip(kVideo, 0, 5)})},
         false},
        {"a nested clip always counts", {track(TT::Audio, {nested_clip(0, 5)})}, true},
        {"an audio-muted clip", {track(TT::Audio, {muted_clip()})}, false},
        {"a disabled clip", {track(TT::Audio, {disabled_clip()})}, false},
        {"media without audio", {track(TT::Audio, {media_clip(kSilent, 0, 5)})}, false},
        {"a missing media item", {track(TT::Audio, {media_clip(kMissing, 0, 5)})}, false},
        {"a text clip", {track(TT::Audio, {types::clip::ClipItem(types::clip::TextClip{})})}, false},
    };
    const auto items = media();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        types::Sequence sequence;
        sequence.tracks = c.tracks;
        EXPECT_EQ(sequence_has_audible_audio(sequence, items), c.audible);
    }
}

TEST(PlaybackInputsCuts, TheNextCutSkipsTransitionJoinsStillsAndTimesWithinAMillisecond) {
    using TT = types::TrackType;
    struct Case {
        const char* name;
        std::vector<types::Track> tracks;
        double t;
        std::optional<double> cut;
    };
    const std::vector<Case> cases = {
        {"a plain cut", {track(TT::Video, {media_clip(kVideo, 0, 5), media_clip(kVideo, 5, 9)})}, 1.0, 5.0},
        {"a transition join is no cut",
         {track(TT::Video, {media_clip(kVideo, 0, 5, false, true), media_clip(kVideo, 5, 9)})}, 1.0, std::nullopt},
        {"a clip entered by a transition is no cut",
         {track(TT::Video, {media_clip(kVideo, 0, 5), media_clip(kVideo, 5, 9, true)})}, 1.0, std::nullopt},
        {"more than a millisecond after t", {track(TT::Video, {media_clip(kVideo, 5, 9)})}, 4.998, 5.0},
        {"within a millisecond of t", {track(TT::Video, {media_clip(kVideo, 5, 9)})}, 4.9995, std::nullopt},
        {"a still is passed over; the clip after it cuts",
         {track(TT::Video, {media_clip(kVideo, 0, 2), media_clip(kStill, 2, 4), media_clip(kVideo, 4, 6)})}, 1.0,
         4.0},
        {"a missing media item can be a cut", {track(TT::Video, {media_clip(kMissing, 3, 4)})}, 1.0, 3.0},
        {"a nested clip cuts", {track(TT::Video, {nested_clip(6, 8)})}, 1.0, 6.0},
        {"text clips never cut", {track(TT::Video, {types::clip::ClipItem(types::clip::TextClip{})})}, -1.0,
         std::nullopt},
        {"audio tracks have no cuts", {track(TT::Audio, {media_clip(kVideo, 3, 4)})}, 1.0, std::nullopt},
        {"the earliest over all video tracks",
         {track(TT::Video, {media_clip(kVideo, 7, 9)}), track(TT::Video, {media_clip(kVideo, 3, 4)})}, 1.0, 3.0},
    };
    const auto items = media();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(next_video_cut_secs(c.tracks, items, c.t), c.cut);
    }
}

TEST(PlaybackInputsGraph, PreGradeWithoutGradingIsRefusedRatherThanPlayedUngraded) {
    types::Sequence sequence;
    auto plain = playback_graph_sequences(sequence, {sequence}, false);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->sequences.size(), 1u);
    set_pregrade_sequences({});
    auto graded = playback_graph_sequences(sequence, {sequence}, true);
    ASSERT_FALSE(graded.has_value());
    EXPECT_EQ(graded.error().to_string(), "Playback error: MLT playback pre-grade is unavailable");
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::cache
