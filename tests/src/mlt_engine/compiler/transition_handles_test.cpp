#include "mlt_engine/compiler/transition_handles.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/transition_fixture.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace testing;
using source_clock::available_handles;
using source_clock::Handles;
using source_clock::widen_source_clock;

tl::ClipSpec clip_at(std::uint32_t source_in, std::uint32_t duration, double rate) {
    tl::ClipSpec clip;
    clip.source = tl::clip_source::MediaFile{"/media/a.mov"};
    clip.source_in = source_in;
    clip.duration = duration;
    clip.playback_rate = rate;
    return clip;
}

TEST(AvailableHandles, CountsTheFramesThatStayInsideTheSource) {
    struct Case {
        const char* name;
        tl::ClipSpec clip;
        std::uint32_t source_frames, want_before, want_after;
        Handles expected;
    };
    tl::ClipSpec ramp = clip_at(10, 20, 1.0);
    // Speed points: rate 2 from frame 0 on; the points replace the rate.
    ramp.speed_curve = tl::AutomationCurve{{{0, 2.0, 0}}};
    ramp.source_frame_offset = 0.5;
    const Case cases[] = {
        // Rate 2 counts source_in in doubled frames: it starts at source 20
        // and ends at 60; going back 2 frames a step.
        {"double speed", clip_at(10, 20, 2.0), 100, 50, 50, {10, 20}},
        // p0 = 99 and the clip plays down to 0: more frames lie above 99.
        {"reversed from the start", clip_at(0, 100, -1.0), 150, 100, 100, {50, 0}},
        {"reversed in the middle", clip_at(10, 50, -1.0), 100, 30, 30, {30, 10}},
        // A freeze never leaves its frame.
        {"freeze inside", clip_at(0, 10, 0.0), 100, 40, 40, {40, 40}},
        {"freeze outside", clip_at(200, 10, 0.0), 100, 40, 40, {0, 0}},
        // p0 = 10.5, end = 50.5; steps of 2.
        {"speed points", ramp, 60, 10, 10, {5, 5}},
        {"nothing wanted", clip_at(10, 20, 1.0), 100, 0, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(available_handles(c.clip, c.source_frames, c.want_before, c.want_after), c.expected) << c.name;
    }
}

// Replays a widened clock: the source position of every clip frame.
std::vector<double> positions(const tl::ClipSpec& clip, std::uint32_t frames) {
    std::vector<double> out;
    double position = clip.source_frame_offset + clip.source_in;
    for (std::uint32_t i = 0; i < frames; ++i) {
        out.push_back(position);
        position += source_clock::rate_at(clip, i);
    }
    return out;
}

TEST(WidenSourceClock, PositionsStayInsideTheSourceAndEdgeFramesHold) {
    struct Case {
        const char* name;
        tl::ClipSpec clip;
        std::uint32_t before, after, source_frames;
    };
    const Case cases[] = {
        {"slow near the start", clip_at(3, 20, 0.5), 5, 0, 100},
        {"fast near the end", clip_at(40, 5, 2.0), 0, 10, 100},
        {"reversed near the start", clip_at(0, 20, -1.0), 0, 10, 100},
        {"reversed near the end", clip_at(0, 20, -1.0), 10, 0, 25},
        {"freeze", clip_at(50, 10, 0.0), 5, 5, 100},
        {"both sides in range", clip_at(20, 10, 1.5), 4, 4, 100},
    };
    for (const Case& c : cases) {
        tl::ClipSpec clip = c.clip;
        widen_source_clock(clip, c.before, c.after, c.source_frames);
        ASSERT_TRUE(clip.speed_curve) << c.name;
        EXPECT_EQ(clip.duration, c.clip.duration) << c.name;
        EXPECT_EQ(clip.playback_rate, c.clip.playback_rate) << c.name;
        EXPECT_EQ(clip.speed_curve->points.back().frame, c.before + c.clip.duration + c.after) << c.name;
        for (const tl::AutomationPoint& p : clip.speed_curve->points) EXPECT_EQ(p.interpolation, 0) << c.name;
        const std::vector<double> played = positions(clip, c.before + c.clip.duration + c.after + 1);
        for (std::size_t i = 0; i < played.size(); ++i) {
            EXPECT_GE(played[i], 0.0) << c.name << " frame " << i;
            EXPECT_LE(played[i], c.source_frames - 1 + 1e-5) << c.name << " frame " << i;
        }
    }
}

TEST(WidenSourceClock, ASlowClipWidenedBeforeItsSourceHoldsFrameZeroThenPlays) {
    tl::ClipSpec clip = clip_at(3, 20, 0.5);  // starts at source 1.5
    widen_source_clock(clip, 5, 0, 100);
    EXPECT_EQ(clip.source_in, 0u);
    EXPECT_DOUBLE_EQ(clip.source_frame_offset, 1e-6);
    // Unclamped it would start at -1: two steps of 0, then its own rate.
    EXPECT_EQ(clip.speed_curve->points,
              (std::vector<tl::AutomationPoint>{{0, 0.0, 0}, {2, 0.5, 0}, {25, 0.5, 0}}));
    // Inside the source the clip's own positions are kept.
    const std::vector<double> played = positions(clip, 25);
    EXPECT_NEAR(played[5], 1.5, 1e-5);
    EXPECT_NEAR(played[24], 1.5 + 19 * 0.5, 1e-5);
}

TEST(WidenSourceClock, AWidenedTailHoldsTheLastFrame) {
    tl::ClipSpec clip = clip_at(40, 5, 2.0);  // source 80..90, steps of 2
    widen_source_clock(clip, 0, 10, 100);
    const std::vector<double> played = positions(clip, 16);
    EXPECT_NEAR(played[0], 80.0, 1e-5);
    EXPECT_NEAR(played[4], 88.0, 1e-5);
    EXPECT_NEAR(played[9], 98.0, 1e-5);
    EXPECT_NEAR(played[10], 99.0, 1e-5);  // the step that would reach 100 stops at 99
    EXPECT_NEAR(played[15], 99.0, 1e-5);
}

TEST(FreezePaddedSource, LaysOutUpToThreeClipsOfTheSource) {
    struct Case {
        SourcePads pads;
        std::vector<std::array<std::uint32_t, 4>> parts;  // rate × 1, start, source in, duration
    };
    const Case cases[] = {
        {{10, 0, 100, 0}, {{0, 0, 0, 10}, {1, 10, 0, 100}}},
        {{0, 895, 105, 10}, {{1, 0, 895, 105}, {0, 105, 999, 10}}},
        {{4, 0, 20, 6}, {{0, 0, 0, 4}, {1, 4, 0, 20}, {0, 24, 19, 6}}},
        {{0, 7, 30, 0}, {{1, 0, 7, 30}}},
    };
    const tl::CropSpec crop{1920, 1080, 0, 0, 20, 0};
    const tl::InputColorSpec color{0, 1, 2, 1000, true, false};
    for (const Case& c : cases) {
        const tl::ClipSource padded = freeze_padded_source(tl::clip_source::MediaFile{"/media/a.mov"}, crop, color,
                                                           c.pads, tl::TrackKind::VideoOnly, profile_1080p30(), 44100);
        const auto* nested = padded.as<tl::clip_source::Nested>();
        ASSERT_NE(nested, nullptr);
        const tl::TimelineSpec& timeline = *nested->timeline;
        EXPECT_EQ(timeline.explicit_duration, c.pads.pad_before + c.pads.length + c.pads.pad_after);
        EXPECT_EQ(timeline.audio_sample_rate, 44100u);
        ASSERT_EQ(timeline.tracks.size(), 1u);
        const tl::TrackSpec& track = timeline.tracks[0];
        EXPECT_EQ(track.gain, 1.0);
        EXPECT_EQ(track.pan, 0.0);
        ASSERT_EQ(track.clips.size(), c.parts.size());
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            const tl::ClipSpec& part = track.clips[i];
            EXPECT_EQ(part.playback_rate, static_cast<double>(c.parts[i][0]));
            EXPECT_EQ(part.timeline_start, c.parts[i][1]);
            EXPECT_EQ(part.source_in, c.parts[i][2]);
            EXPECT_EQ(part.duration, c.parts[i][3]);
            EXPECT_EQ(part.crop, crop);
            EXPECT_EQ(part.input_color, color);
        }
        // The padded timeline passes the graph's own checks.
        EXPECT_TRUE(timeline.validate()) << timeline.validate().error().message();
    }
}

TEST(Handles, PlainClipsStillsAndUnknownMedia) {
    TrackFixture track;
    track.add("a", 0, 100, 40, 1000);
    MediaMap media{{track.media_item(0).id, &track.media_item(0)}};
    const RenderContext render = render_at_30();
    const types::clip::Clip& origin = track.editor(0);
    tl::ClipSpec& clip = track.spec(0);

    EXPECT_EQ(head_handle(clip, std::nullopt, 30), std::optional<std::uint32_t>(40));
    EXPECT_EQ(tail_handle(media, render, clip, origin, std::nullopt, 0, 30).value(), std::optional<std::uint32_t>(860));
    // A frozen head of 10 frames shifts the padded source.
    EXPECT_EQ(tail_handle(media, render, clip, origin, std::nullopt, 10, 30).value(),
              std::optional<std::uint32_t>(870));
    // Past its media end: no handle, not a negative one.
    clip.source_in = 990;
    EXPECT_EQ(tail_handle(media, render, clip, origin, std::nullopt, 0, 30).value(), std::optional<std::uint32_t>(0));
    // Missing media and stills are unlimited.
    EXPECT_EQ(tail_handle(MediaMap{}, render, clip, origin, std::nullopt, 0, 30).value(), std::nullopt);
    clip.source = tl::clip_source::RgbaStill{"/cache/a.srgba"};
    EXPECT_EQ(tail_handle(media, render, clip, origin, std::nullopt, 0, 30).value(), std::nullopt);
    EXPECT_EQ(head_handle(clip, std::nullopt, 30), std::nullopt);

    // A source end past u32 is refused with the clip's source out.
    clip.source = tl::clip_source::MediaFile{"/media/a.mov"};
    clip.source_in = 4294967295u;
    auto overflow = tail_handle(media, render, clip, origin, std::nullopt, 0, 30);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().message(),
              "outgoing transition handle is outside Tavik's frame range: Time { num: 14, den: 3 }");
}

TEST(PrepareTransitionOverlap, OnlyTimeWarpedMediaClipsNeedTheSourceLength) {
    TrackFixture track;
    track.add("a", 0, 100, 40, 900);
    MediaMap media{{track.media_item(0).id, &track.media_item(0)}};
    const RenderContext render = render_at_30();
    tl::ClipSpec clip = track.spec(0);
    const types::clip::Clip* origin = &track.editor(0);

    EXPECT_EQ(prepare_transition_overlap(media, render, clip, origin).value(), std::nullopt);
    clip.playback_rate = 1.5;
    EXPECT_EQ(prepare_transition_overlap(media, render, clip, origin).value(), std::optional<std::uint32_t>(900));
    EXPECT_EQ(prepare_transition_overlap(MediaMap{}, render, clip, origin).value(), std::nullopt);
    EXPECT_EQ(prepare_transition_overlap(media, render, clip, nullptr).value(), std::nullopt);
    tl::ClipSpec still = clip;
    still.source = tl::clip_source::StillImage{"/media/a.png"};
    EXPECT_EQ(prepare_transition_overlap(media, render, still, origin).value(), std::nullopt);
    // A ramp is time-warped even at rate 1.
    clip.playback_rate = 1.0;
    clip.speed_curve = tl::AutomationCurve{{{0, 1.0, 0}}};
    EXPECT_EQ(prepare_transition_overlap(media, render, clip, origin).value(), std::optional<std::uint32_t>(900));

    track.media_item(0).media_info.duration = std::nan("");
    auto unknown = prepare_transition_overlap(media, render, clip, origin);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(),
              "MLT migration does not yet support unknown media duration for transition handles (" +
                  track.media_item(0).id.to_string() + ")");
}

TEST(IsTimeWarped, RateOffOneByMoreThanAnUlpOrSpeedPoints) {
    EXPECT_FALSE(is_time_warped(clip_at(0, 10, 1.0)));
    EXPECT_FALSE(is_time_warped(clip_at(0, 10, 1.0 + 2.220446049250313e-16)));
    EXPECT_TRUE(is_time_warped(clip_at(0, 10, 1.0 + 4.440892098500626e-16)));
    EXPECT_TRUE(is_time_warped(clip_at(0, 10, 0.0)));
    EXPECT_TRUE(is_time_warped(clip_at(0, 10, -1.0)));
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
