#include "mlt_engine/compiler/track_mattes.hpp"

#include <optional>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "types/video_effect.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

namespace tl = mlt::timeline;
using types::TrackType;

// ---- which tracks are needed as matte sources --------------------------------

struct KeyOn {
    std::uint32_t matte;
    bool clip_enabled = true;
    bool effect_enabled = true;
};

types::Track editor_track(TrackType type, bool visible, std::vector<KeyOn> keys = {}) {
    types::Track track;
    track.track_type = type;
    track.is_visible = visible;
    for (const KeyOn& key : keys) {
        types::clip::Clip clip;
        clip.is_enabled = key.clip_enabled;
        types::VideoEffect effect;
        effect.enabled = key.effect_enabled;
        effect.params = types::effect_kind::TrackMatteKey{key.matte, 0, false};
        clip.effects.push_back(effect);
        track.clips.emplace_back(std::move(clip));
    }
    return track;
}

types::Track video(bool visible, std::vector<KeyOn> keys = {}) {
    return editor_track(TrackType::Video, visible, std::move(keys));
}

TEST(CollectRequiredMatteTracks, FollowsKeysFromVisiblePictureTracks) {
    struct Case {
        const char* name;
        std::vector<types::Track> tracks;
        bool effects;
        std::set<std::size_t> want;
    };
    const std::vector<Case> cases = {
        {"hidden source", {video(true, {{1}}), video(false)}, true, {1}},
        {"effects off", {video(true, {{1}}), video(false)}, false, {}},
        {"matte of a matte", {video(true, {{1}}), video(false, {{2}}), video(false)}, true, {1, 2}},
        {"keys of a hidden track alone are not followed", {video(false, {{1}}), video(false)}, true, {}},
        {"self, audio and past the end",
         {video(true, {{0}, {1}, {7}}), editor_track(TrackType::Audio, true)},
         true,
         {}},
        {"disabled clip or effect", {video(true, {{1, false}, {1, true, false}}), video(false)}, true, {}},
        {"audio tracks are not searched",
         {editor_track(TrackType::Audio, true, {{1}}), video(false)},
         true,
         {}},
        {"caption tracks are", {editor_track(TrackType::Caption, true, {{1}}), video(false)}, true, {1}},
        {"cycle", {video(true, {{1}}), video(true, {{0}})}, true, {0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collect_required_matte_tracks(c.tracks, c.effects), c.want) << c.name;
    }
}

// ---- resolution on compiled tracks -------------------------------------------

tl::VideoFilterSpec matte_filter(std::uint32_t source) {
    tl::video_filter::TrackMatteKey key;
    key.source = tl::track_matte_source::Track{source};
    return key;
}

tl::TrackSpec keyed_track(std::vector<tl::VideoFilterSpec> filters, tl::TrackKind kind = tl::TrackKind::VideoOnly) {
    tl::ClipSpec clip;
    clip.duration = 10;
    clip.video_filters = std::move(filters);
    tl::TrackSpec track;
    track.kind = kind;
    track.clips.push_back(std::move(clip));
    return track;
}

tl::TrackSpec keyed_on(std::uint32_t source) { return keyed_track({matte_filter(source)}); }

// A plain picture track, recognisable by its gain.
tl::TrackSpec picture(double gain) {
    tl::TrackSpec track = keyed_track({});
    track.gain = gain;
    return track;
}

using Compiled = std::vector<std::optional<std::vector<tl::TrackSpec>>>;

struct Resolver {
    Compiled compiled;
    tl::SequenceProfile profile{.width = 1920, .height = 1080, .frame_rate_num = 30, .frame_rate_den = 1};
    MatteResolution resolution;

    explicit Resolver(Compiled c) : compiled(std::move(c)), resolution(compiled.size()) {}

    std::vector<tl::TrackSpec> run(std::size_t index) {
        auto result = resolve_track_mattes(index, compiled, resolution, profile, 44100, 250, 0.5);
        EXPECT_TRUE(result) << result.error().message();
        return result ? *result : std::vector<tl::TrackSpec>{};
    }
};

const tl::video_filter::TrackMatteKey& key_of(const tl::VideoFilterSpec& filter) {
    if (const auto* ranged = filter.as<tl::video_filter::Ranged>()) return key_of(*ranged->filter);
    return *filter.as<tl::video_filter::TrackMatteKey>();
}

// The nested timeline a resolved filter carries.
const tl::TimelineSpec& matte_of(const tl::TrackSpec& track, std::size_t filter = 0) {
    const auto& source = key_of(track.clips.at(0).video_filters.at(filter)).source;
    return *std::get<tl::track_matte_source::Timeline>(source).timeline;
}

bool is_empty_video_matte(const tl::TimelineSpec& matte) {
    return matte.tracks.size() == 1 && matte.tracks[0].kind == tl::TrackKind::VideoOnly &&
           matte.tracks[0].clips.empty() && matte.tracks[0].gain == 1.0 && matte.tracks[0].pan == 0.0;
}

TEST(ResolveTrackMattes, TheSourceBecomesANestedTimelineOfTheSequence) {
    Resolver r({std::vector{keyed_on(1)}, std::vector{picture(0.25)}});
    const auto tracks = r.run(0);
    ASSERT_EQ(tracks.size(), 1u);
    const tl::TimelineSpec& matte = matte_of(tracks[0]);
    ASSERT_EQ(matte.tracks.size(), 1u);
    EXPECT_EQ(matte.tracks[0].gain, 0.25);
    EXPECT_EQ(matte.explicit_duration, 250u);
    EXPECT_EQ(matte.profile, r.profile);
    EXPECT_EQ(matte.master_volume, 0.5);
    EXPECT_EQ(matte.audio_sample_rate, 44100u);
}

TEST(ResolveTrackMattes, UnusableSourcesGiveAnEmptyPicture) {
    struct Case {
        const char* name;
        std::uint32_t source;
    };
    // 0 keys on the source; 1 is audio-only, 2 was not compiled, 3 compiled
    // to nothing.
    const Case cases[] = {{"itself", 0}, {"audio only", 1}, {"not compiled", 2}, {"no tracks", 3}, {"past the end", 9}};
    for (const Case& c : cases) {
        Resolver r({std::vector{keyed_on(c.source)}, std::vector{keyed_track({}, tl::TrackKind::AudioOnly)},
                    std::nullopt, std::vector<tl::TrackSpec>{}});
        const auto tracks = r.run(0);
        ASSERT_EQ(tracks.size(), 1u) << c.name;
        EXPECT_TRUE(is_empty_video_matte(matte_of(tracks[0]))) << c.name;
    }
}

TEST(ResolveTrackMattes, AudioOnlySpecsBesideAPictureStillServe) {
    Resolver r({std::vector{keyed_on(1)}, std::vector{keyed_track({}, tl::TrackKind::AudioOnly), picture(0.75)}});
    const auto tracks = r.run(0);
    EXPECT_EQ(matte_of(tracks[0]).tracks.size(), 2u);
}

TEST(ResolveTrackMattes, ACycleEndsInAnEmptyPictureOnItsInnerSide) {
    // Track 2 keys on 3 and 3 on 2, resolved in driver order.
    Resolver r({std::vector{picture(1)}, std::vector{picture(1)}, std::vector{keyed_on(3)}, std::vector{keyed_on(2)}});
    r.run(0);
    r.run(1);
    const auto two = r.run(2);
    const auto three = r.run(3);

    const tl::TimelineSpec& outer = matte_of(two[0]);
    ASSERT_EQ(outer.tracks.size(), 1u);
    EXPECT_TRUE(is_empty_video_matte(matte_of(outer.tracks[0])));
    // Track 3 was finished inside track 2's resolution: the same result.
    EXPECT_EQ(three, outer.tracks);
}

TEST(ResolveTrackMattes, LooksThroughRangedFiltersAndKeepsOtherFilters) {
    tl::video_filter::Ranged ranged{.start = 2, .duration = 5, .filter = matte_filter(1)};
    tl::video_filter::TrackMatteKey resolved;
    resolved.source = tl::track_matte_source::Timeline{tl::TimelineSpec{}};
    Resolver r({std::vector{keyed_track({tl::video_filter::Mirror{}, ranged, resolved})}, std::vector{picture(0.5)}});
    const auto tracks = r.run(0);
    const auto& filters = tracks[0].clips[0].video_filters;
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_TRUE(filters[0].is<tl::video_filter::Mirror>());
    EXPECT_EQ(filters[1].as<tl::video_filter::Ranged>()->start, 2u);
    EXPECT_EQ(matte_of(tracks[0], 1).tracks.at(0).gain, 0.5);
    // A filter already resolved is left as it was.
    EXPECT_TRUE(matte_of(tracks[0], 2).tracks.empty());
}

TEST(ResolveTrackMattes, ASharedSourceIsResolvedOnceAndReused) {
    // 0 and 1 key on 2, which keys on 3.
    Resolver r({std::vector{keyed_on(2)}, std::vector{keyed_on(2)}, std::vector{keyed_on(3)}, std::vector{picture(0.3)}});
    const auto zero = r.run(0);
    EXPECT_EQ(r.resolution.state[2], MatteResolution::State::Done);
    EXPECT_EQ(r.resolution.state[3], MatteResolution::State::Done);
    const auto one = r.run(1);
    EXPECT_EQ(matte_of(zero[0]), matte_of(one[0]));
    const tl::TimelineSpec& via_two = matte_of(matte_of(zero[0]).tracks.at(0));
    EXPECT_EQ(via_two.tracks.at(0).gain, 0.3);
    // Asking again gives the cached copy.
    EXPECT_EQ(r.run(2), matte_of(zero[0]).tracks);
}

TEST(ResolveTrackMattes, EveryFilterOfEveryClipIsFilled) {
    tl::TrackSpec two_clips = keyed_on(1);
    two_clips.clips.push_back(two_clips.clips[0]);
    Resolver r({std::vector{two_clips, keyed_on(1)}, std::vector{picture(0.5)}});
    const auto tracks = r.run(0);
    ASSERT_EQ(tracks.size(), 2u);
    for (const tl::TrackSpec& t : tracks) {
        for (const tl::ClipSpec& clip : t.clips) {
            EXPECT_TRUE(std::holds_alternative<tl::track_matte_source::Timeline>(key_of(clip.video_filters[0]).source));
        }
    }
}

TEST(ResolveTrackMattes, ALongChainResolvesEveryLink) {
    constexpr std::size_t kTracks = 200;
    Compiled compiled;
    for (std::size_t j = 0; j + 1 < kTracks; ++j) compiled.push_back(std::vector{keyed_on(static_cast<std::uint32_t>(j + 1))});
    compiled.push_back(std::vector{picture(0.125)});
    Resolver r(std::move(compiled));
    const auto first = r.run(0);
    const tl::TrackSpec* link = &first[0];
    for (std::size_t depth = 1; depth < kTracks; ++depth) link = &matte_of(*link).tracks.at(0);
    EXPECT_EQ(link->gain, 0.125);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
