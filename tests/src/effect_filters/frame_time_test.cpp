#include "effect_filters/frame_time.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::mlt_engine::compiler {
namespace {

using mlt::timeline::AutomationCurve;
using mlt::timeline::AutomationPoint;
using mlt::timeline::ClipSpec;
using mlt::timeline::TrackKind;
using types::Time;

std::vector<std::vector<std::string>> time_math_rows() {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/mlt_compiler/time_math.tsv");
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) cells.push_back(cell);
        rows.push_back(std::move(cells));
    }
    return rows;
}

Time t(const std::string& num, const std::string& den) {
    return Time{std::stoll(num), static_cast<std::uint32_t>(std::stoul(den))};
}
std::uint32_t u(const std::string& s) { return static_cast<std::uint32_t>(std::stoul(s)); }

// The table is worked out with exact fractions in Python (gen_time_math.py).
TEST(FrameTime, AgreesWithTheExactFractionTable) {
    const auto rows = time_math_rows();
    ASSERT_GT(rows.size(), 500u);
    std::size_t checked = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r[0] + " " + r[1] + " " + r[2] + " " + r[3] + " " + r[4]);
        const std::string& expected_cell = r.back();
        if (r[0] == "frame") {
            const auto got = time_to_frame(t(r[1], r[2]), u(r[3]), u(r[4]), "clip timeline in");
            if (expected_cell == "err") {
                ASSERT_FALSE(got.has_value());
                EXPECT_TRUE(got.error().is<compile_error_kind::InvalidTime>());
            } else {
                ASSERT_TRUE(got.has_value()) << got.error().message();
                EXPECT_EQ(*got, std::stoull(expected_cell));
            }
        } else if (r[0] == "warped") {
            const auto got = time_to_warped_frame(t(r[1], r[2]), u(r[3]), u(r[4]), "clip source in", std::stod(r[5]));
            if (expected_cell == "err") {
                EXPECT_FALSE(got.has_value());
            } else {
                ASSERT_TRUE(got.has_value()) << got.error().message();
                EXPECT_EQ(*got, std::stoull(expected_cell));
            }
        } else if (r[0] == "media") {
            types::MediaItem media;
            media.media_info.duration = std::stod(r[1]);
            const auto got = media_duration_frames(media, u(r[2]), u(r[3]));
            if (expected_cell == "err") {
                EXPECT_FALSE(got.has_value());
            } else {
                ASSERT_TRUE(got.has_value()) << got.error().message();
                EXPECT_EQ(*got, std::stoull(expected_cell));
            }
        } else if (r[0] == "retimed") {
            const auto got = compile_retimed_range("clip", t(r[1], r[2]), t(r[3], r[4]), std::stod(r[5]), nullptr,
                                                   u(r[6]), u(r[7]), u(r[8]));
            if (r[9] == "err") {
                EXPECT_FALSE(got.has_value());
            } else {
                ASSERT_TRUE(got.has_value()) << got.error().message();
                EXPECT_EQ(got->source_start, std::stoull(r[9]));
                EXPECT_DOUBLE_EQ(got->reverse_anchor, std::stod(r[10]));
            }
        }
        ++checked;
    }
    EXPECT_EQ(checked, rows.size());
}

TEST(TimeToFrame, RoundsHalfUpAndNamesTheFieldWhenOutOfRange) {
    EXPECT_EQ(*time_to_frame({1, 2}, 25, 1, "f"), 13u);
    EXPECT_EQ(*time_to_frame({-1, 60}, 30, 1, "f"), 0u);
    EXPECT_EQ(*time_to_frame({25, 1}, 30000, 1001, "sequence duration"), 749u);
    const auto negative = time_to_frame({-1, 30}, 30, 1, "clip timeline in");
    ASSERT_FALSE(negative.has_value());
    EXPECT_EQ(negative.error().message(),
              "clip timeline in is outside Tavik's frame range: Time { num: -1, den: 30 }");
    EXPECT_FALSE(time_to_frame({1, 0}, 30, 1, "f").has_value());
    EXPECT_FALSE(time_to_frame({1, 1}, 30, 0, "f").has_value());
    // The largest frame passes, one more fails.
    EXPECT_EQ(*time_to_frame({4294967295, 1}, 1, 1, "f"), 4294967295u);
    EXPECT_FALSE(time_to_frame({4294967296, 1}, 1, 1, "f").has_value());
    // No overflow for the extreme numerator and rate.
    EXPECT_FALSE(time_to_frame({std::numeric_limits<std::int64_t>::max(), 1}, 4294967295u, 1, "f").has_value());
}

TEST(TimeToWarpedFrame, ExactAtUnitSpeedFloatingOtherwiseAndRefusesBadSpeeds) {
    EXPECT_EQ(*time_to_warped_frame({10, 1}, 24, 1, "f", 2.0), 120u);
    // At exactly 1 the exact rule rounds 12.5 up; the floating rule gives the same here.
    EXPECT_EQ(*time_to_warped_frame({1, 2}, 25, 1, "f", 1.0), 13u);
    EXPECT_EQ(*time_to_warped_frame({1, 2}, 25, 1, "f", 1.0000001), 12u);
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {0.0, -1.0, nan, inf}) {
        EXPECT_FALSE(time_to_warped_frame({1, 1}, 24, 1, "f", bad).has_value()) << bad;
    }
    // A subnormal speed passes the check but overflows the frame range.
    EXPECT_FALSE(time_to_warped_frame({1, 1}, 24, 1, "f", 5e-324).has_value());
    // A tiny negative position rounds to -0, which is frame 0.
    EXPECT_EQ(*time_to_warped_frame({-1, 1000}, 24, 1, "f", 2.0), 0u);
}

TEST(MediaDurationFrames, UnknownDurationIsUnsupported) {
    types::MediaItem media;
    media.id = *utils::Uuid::parse("00000000-0000-4000-8000-000000000009");
    for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        media.media_info.duration = bad;
        const auto r = media_duration_frames(media, 30, 1);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(),
                  "MLT migration does not yet support unknown media duration for transition handles "
                  "(00000000-0000-4000-8000-000000000009)");
    }
    media.media_info.duration = 1e300;
    const auto huge = media_duration_frames(media, 30, 1);
    ASSERT_FALSE(huge.has_value());
    EXPECT_TRUE(huge.error().is<compile_error_kind::InvalidTime>());
}

types::clip::Clip media_clip() {
    types::clip::Clip c;
    c.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000c1");
    c.timeline_in = {0, 1};
    c.timeline_out = {4, 1};
    c.source_in = {0, 1};
    c.source_out = {4, 1};
    c.speed = types::Static<double>{1.0};
    return c;
}

TEST(CompilePlaybackRate, ReverseFreezeAndAnimatedSpeed) {
    auto clip = media_clip();
    clip.speed = types::Static<double>{1.5};
    clip.reverse = true;
    EXPECT_EQ(compile_playback_rate(clip, TrackKind::VideoOnly, 30, 1, 120)->rate, -1.5);

    clip.freeze_frame = 1.0;
    EXPECT_EQ(compile_playback_rate(clip, TrackKind::VideoOnly, 30, 1, 120)->rate, 0.0);
    EXPECT_EQ(compile_playback_rate(clip, TrackKind::AudioOnly, 30, 1, 120)->rate, 1.0);
    clip.freeze_frame.reset();

    clip.speed = types::Static<double>{25.0};
    const auto out_of_range = compile_playback_rate(clip, TrackKind::VideoOnly, 30, 1, 120);
    ASSERT_FALSE(out_of_range.has_value());
    EXPECT_EQ(out_of_range.error().message(),
              "clip speed is invalid (00000000-0000-4000-8000-0000000000c1): static value 25 is outside allowed "
              "range 0.01..=20");

    // Animated but flat: one interpolated point, negated with the rate.
    clip.speed = types::Animated<double>{{{{0, 1}, 2.0, {}}, {{1, 1}, 2.0, {}}}};
    const auto flat = compile_playback_rate(clip, TrackKind::VideoOnly, 30, 1, 120);
    ASSERT_TRUE(flat.has_value());
    EXPECT_EQ(flat->rate, -2.0);
    ASSERT_TRUE(flat->automation.has_value());
    EXPECT_EQ(flat->automation->points, (std::vector<AutomationPoint>{{0, -2.0, 1}}));

    clip.reverse = false;
    clip.speed = types::Animated<double>{{{{0, 1}, 1.0, {}}, {{1, 1}, 2.0, {}}}};
    const auto ramp = compile_playback_rate(clip, TrackKind::VideoOnly, 30, 1, 120);
    ASSERT_TRUE(ramp.has_value());
    EXPECT_EQ(ramp->automation->points, (std::vector<AutomationPoint>{{0, 1.0, 1}, {30, 2.0, 1}}));
}

TEST(CompilePlaybackRate, BadSpeedRampNamesTheRamp) {
    auto clip = media_clip();
    clip.source_speed_points = std::vector<types::Keyframe<double>>{{{0, 1}, 1.0, {}}};  // one point is too few
    const auto r = compile_playback_rate(clip, TrackKind::VideoOnly, 30, 1, 120);
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(r.error().is<compile_error_kind::InvalidParameter>());
    EXPECT_EQ(r.error().as<compile_error_kind::InvalidParameter>()->feature, "source speed ramp");
    // Audio tracks ignore the ramp.
    EXPECT_TRUE(compile_playback_rate(clip, TrackKind::AudioOnly, 30, 1, 120).has_value());
}

TEST(IntegratedSourceFrames, FollowsLinearAndHoldSegments) {
    EXPECT_EQ(integrated_source_frames(nullptr, 0, 2.0), 0.0);
    EXPECT_EQ(integrated_source_frames(nullptr, 10, -1.5), 15.0);
    const AutomationCurve curve{{{2, 1.0, 1}, {4, 3.0, 0}, {6, -1.0, 1}}};
    // frames 0,1: static 0.5; 2: 1; 3: 2; 4,5: hold 3; 6..7: last -1 (abs 1)
    EXPECT_DOUBLE_EQ(integrated_source_frames(&curve, 8, 0.5), 0.5 + 0.5 + 1 + 2 + 3 + 3 + 1 + 1);
}

TEST(CompileRetimedRange, ShortSourceAndReverseAtZero) {
    const auto too_short = compile_retimed_range("c", {0, 1}, {1, 1}, 2.0, nullptr, 30, 1, 16);
    ASSERT_FALSE(too_short.has_value());
    EXPECT_EQ(too_short.error().message(), "MLT migration does not yet support source range shorter than timeline range (c)");
    const auto reverse_zero = compile_retimed_range("c", {0, 1}, {0, 1}, -1.0, nullptr, 30, 1, 0);
    ASSERT_FALSE(reverse_zero.has_value());
    EXPECT_EQ(reverse_zero.error().message(),
              "reverse clip source range is outside Tavik's frame range: Time { num: 0, den: 1 }");
    const auto reverse = compile_retimed_range("c", {0, 1}, {1, 1}, -1.0, nullptr, 30, 1, 30);
    ASSERT_TRUE(reverse.has_value());
    EXPECT_EQ(reverse->source_start, 29u);
    EXPECT_DOUBLE_EQ(reverse->reverse_anchor, 0.0);
}

TEST(CompileShortAudioTail, ThePoliciesOnAOneFrameShortSource) {
    auto clip = media_clip();
    // 100 frames at 25 fps on the timeline, 99 frames (plus a sliver) of source.
    clip.timeline_out = {4, 1};
    clip.source_out = {3999999, 1000000};
    types::MediaItem media;
    media.media_info.duration = 3.999999;

    const auto ok = compile_short_audio_tail(clip, media, 1.0, 100, 100, ShortAudioPolicy::Reject);
    EXPECT_EQ(*ok, (ShortAudioTail{false, 100}));

    const auto rejected = compile_short_audio_tail(clip, media, 1.0, 99, 100, ShortAudioPolicy::Reject);
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error().message(),
              "MLT migration does not yet support source range shorter than timeline range "
              "(00000000-0000-4000-8000-0000000000c1)");

    EXPECT_EQ(*compile_short_audio_tail(clip, media, 1.0, 99, 100, ShortAudioPolicy::PadWithSilence),
              (ShortAudioTail{true, 99}));
    EXPECT_EQ(*compile_short_audio_tail(clip, media, 1.0, 99, 100, ShortAudioPolicy::TolerateOneFrame),
              (ShortAudioTail{false, 99}));

    // Tolerance needs the second-based spans to agree within one tick.
    auto short_span = clip;
    short_span.source_out = {39, 10};
    EXPECT_FALSE(compile_short_audio_tail(short_span, media, 1.0, 99, 100, ShortAudioPolicy::TolerateOneFrame));
    // Two frames short is never tolerated; nor is a changed rate.
    EXPECT_FALSE(compile_short_audio_tail(clip, media, 1.0, 98, 100, ShortAudioPolicy::TolerateOneFrame));
    EXPECT_FALSE(compile_short_audio_tail(clip, media, 1.5, 99, 100, ShortAudioPolicy::TolerateOneFrame));

    auto backwards = clip;
    backwards.audio_source_in = Time{2, 1};
    backwards.audio_source_out = Time{1, 1};
    const auto bad = compile_short_audio_tail(backwards, media, 1.0, 0, 100, ShortAudioPolicy::PadWithSilence);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(),
              "clip audio source range is outside Tavik's frame range: Time { num: -1, den: 1 }");
}

TEST(PadShortAudioWithSilence, PlaysTheRealAudioThenSilence) {
    ClipSpec clip;
    clip.source = mlt::timeline::clip_source::MediaFile{};
    clip.timeline_start = 50;
    clip.source_in = 10;
    clip.duration = 100;
    clip.audio_gain = 0.5;
    clip.gain_curve = AutomationCurve{{{0, 0.5, 1}, {99, 1.0, 1}}};
    clip.audio_fades = {{10, 0, 0}};
    clip.audio_filters = {mlt::timeline::audio_filter::Limiter{}};
    clip.playback_rate = 1.0;
    mlt::timeline::SequenceProfile profile;
    profile.width = 64;

    const ClipSpec padded = pad_short_audio_with_silence(clip, profile, 44100, 99);
    EXPECT_EQ(padded.timeline_start, 50u);
    EXPECT_EQ(padded.duration, 100u);
    EXPECT_EQ(padded.source_in, 0u);
    EXPECT_EQ(padded.audio_gain, 0.5);
    EXPECT_EQ(padded.gain_curve, clip.gain_curve);
    EXPECT_EQ(padded.audio_filters.size(), 1u);
    const auto* nested = padded.source.as<mlt::timeline::clip_source::Nested>();
    ASSERT_NE(nested, nullptr);
    const auto& inner = *nested->timeline;
    EXPECT_EQ(inner.explicit_duration, 100u);
    EXPECT_EQ(inner.audio_sample_rate, 44100u);
    EXPECT_EQ(inner.profile, profile);
    ASSERT_EQ(inner.tracks.size(), 1u);
    EXPECT_EQ(inner.tracks[0].kind, TrackKind::AudioOnly);
    ASSERT_EQ(inner.tracks[0].clips.size(), 1u);
    const auto& real = inner.tracks[0].clips[0];
    EXPECT_EQ(real.timeline_start, 0u);
    EXPECT_EQ(real.duration, 99u);
    EXPECT_EQ(real.source_in, 10u);
    EXPECT_EQ(real.audio_gain, 1.0);
    EXPECT_FALSE(real.gain_curve.has_value());
    EXPECT_TRUE(real.audio_fades.empty());
    EXPECT_TRUE(real.audio_filters.empty());

    const ClipSpec silent = pad_short_audio_with_silence(clip, profile, 48000, 0);
    EXPECT_TRUE(silent.source.as<mlt::timeline::clip_source::Nested>()->timeline->tracks[0].clips.empty());
}

TEST(DelayClipClock, ShiftsEveryClockAndHoldsTheStartingValue) {
    ClipSpec clip;
    clip.opacity_curve = AutomationCurve{{{0, 0.2, 1}, {10, 1.0, 1}}};
    clip.gain_curve = AutomationCurve{{{0, 0.7, 1}}};  // a lone point at 0 stays
    mlt::timeline::VideoTransformSpec transform;
    transform.points = {{{}, 0}, {{}, 5}};
    transform.mask_frames = {{3, {}}};
    clip.transform = transform;
    mlt::timeline::video_filter::GaussianBlur blur;
    blur.sigma.curve = AutomationCurve{{{4, 1.0, 1}, {8, 2.0, 1}}};
    clip.video_filters.push_back(blur);
    clip.video_filters.push_back(mlt::timeline::video_filter::Ranged{7, 3, mlt::timeline::VideoFilterSpec(blur)});

    delay_clip_clock(clip, 5);
    EXPECT_EQ(clip.opacity_curve->points, (std::vector<AutomationPoint>{{0, 0.2, 1}, {5, 0.2, 1}, {15, 1.0, 1}}));
    EXPECT_EQ(clip.gain_curve->points, (std::vector<AutomationPoint>{{0, 0.7, 1}}));
    ASSERT_EQ(clip.transform->points.size(), 3u);
    EXPECT_EQ(clip.transform->points[0].frame, 0u);
    EXPECT_EQ(clip.transform->points[1].frame, 5u);
    EXPECT_EQ(clip.transform->points[2].frame, 10u);
    EXPECT_EQ(clip.transform->mask_frames[0].frame, 8u);
    const auto* shifted = clip.video_filters[0].as<mlt::timeline::video_filter::GaussianBlur>();
    EXPECT_EQ(shifted->sigma.curve->points, (std::vector<AutomationPoint>{{9, 1.0, 1}, {13, 2.0, 1}}));
    // A ranged filter moves its start; its inner clock stays its own.
    const auto* ranged = clip.video_filters[1].as<mlt::timeline::video_filter::Ranged>();
    EXPECT_EQ(ranged->start, 12u);
    EXPECT_EQ(ranged->filter->as<mlt::timeline::video_filter::GaussianBlur>()->sigma.curve, blur.sigma.curve);

    const ClipSpec before = clip;
    delay_clip_clock(clip, 0);
    EXPECT_EQ(clip, before);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
