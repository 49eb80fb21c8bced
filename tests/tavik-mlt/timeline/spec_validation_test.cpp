#include "tavik-mlt/src/timeline/spec_validation.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tavik-mlt/timeline/types.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"

namespace tavik::mlt::timeline {
namespace {

using namespace testing;

std::string reason_of(const MltError& error) {
    const auto* invalid = error.as<mlt_error_kind::InvalidTimeline>();
    return invalid ? invalid->reason : "not InvalidTimeline: " + error.message();
}

template <class T>
std::string failure(const std::expected<T, MltError>& result) {
    return result ? std::string("passed") : reason_of(result.error());
}

// The contract a case starts from.
enum class Base { OneClip, TwoClipsWithTransition };

struct FirstFailure {
    const char* name;
    std::function<void(TimelineSpec&)> change;
    std::string reason;
    Base base = Base::OneClip;
};

TimelineSpec two_clips_with_transition(std::uint32_t transition_duration) {
    TimelineSpec spec = one_clip_timeline();
    TrackSpec& track = spec.tracks[0];
    track.clips[0] = media_clip(0, 110);
    track.clips.push_back(media_clip(100, 50));
    track.transitions.push_back({0, transition_duration, std::uint8_t{1}, std::nullopt});
    return spec;
}

TEST(TimelineSpecValidate, ReportsTheFirstBrokenRuleWithIndexedText) {
    const auto clip = [](TimelineSpec& s) -> ClipSpec& { return s.tracks[0].clips[0]; };
    const FirstFailure cases[] = {
        {"profile first", [](TimelineSpec& s) { s.profile.frame_rate_den = 0; s.tracks.clear(); },
         "profile frame_rate_den must be positive"},
        {"sample rate", [](TimelineSpec& s) { s.audio_sample_rate = 0; },
         "audio sample rate is outside the MLT ABI range"},
        {"master volume", [](TimelineSpec& s) { s.master_volume = -1; },
         "master volume must be finite and non-negative"},
        {"no tracks", [](TimelineSpec& s) { s.tracks.clear(); },
         "timeline must contain at least one track"},
        {"transitions before clips",
         [&](TimelineSpec& s) {
             clip(s).duration = 0;
             s.tracks[0].transitions.push_back({0, 0, std::uint8_t{1}, std::nullopt});
         },
         "track 0 transition 0 has zero duration"},
        {"transition edge",
         [](TimelineSpec& s) {
             s.tracks[0].transitions.push_back({0, 5, std::uint8_t{1}, std::nullopt});
         },
         "track 0 transition 0 does not connect two clips"},
        {"transition edge at the top of u64",
         [](TimelineSpec& s) {
             s.tracks[0].transitions.push_back(
                 {std::numeric_limits<std::uint64_t>::max(), 5, std::uint8_t{1}, std::nullopt});
         },
         "track 0 transition 0 does not connect two clips"},
        {"transition without service",
         [](TimelineSpec& s) { s.tracks[0].transitions[0].video_kind.reset(); },
         "track 0 transition 0 has no service", Base::TwoClipsWithTransition},
        {"video transition on audio",
         [](TimelineSpec& s) { s.tracks[0].kind = TrackKind::AudioOnly; },
         "track 0 transition 0 cannot mix video on an audio-only track", Base::TwoClipsWithTransition},
        {"audio transition on video",
         [](TimelineSpec& s) {
             s.tracks[0].kind = TrackKind::VideoOnly;
             s.tracks[0].transitions[0].audio_mode = TransitionAudioMode::LinearMix;
         },
         "track 0 transition 0 cannot mix audio on a video-only track", Base::TwoClipsWithTransition},
        {"transition as long as a clip",
         [](TimelineSpec& s) {
             s.tracks[0].clips[1].duration = 10;
         },
         "track 0 transition 0 must be shorter than both expanded clips", Base::TwoClipsWithTransition},
        {"inexact transition", [](TimelineSpec& s) { s.tracks[0].transitions[0].duration = 12; },
         "track 0 clip 1 overlap 10 is not covered by an exact transition", Base::TwoClipsWithTransition},
        {"abutting clips with transition",
         [](TimelineSpec& s) { s.tracks[0].clips[1].timeline_start = 110; },
         "track 0 transition before clip 1 has no matching overlap", Base::TwoClipsWithTransition},
        {"zero duration", [&](TimelineSpec& s) { clip(s).duration = 0; },
         "track 0 clip 0 has zero duration"},
        {"slow rate", [&](TimelineSpec& s) { clip(s).playback_rate = -0.005; },
         "track 0 clip 0 playback rate must be zero or within -20..=-0.01 or 0.01..=20"},
        {"NaN rate", [&](TimelineSpec& s) { clip(s).playback_rate = std::nan(""); },
         "track 0 clip 0 playback rate must be zero or within -20..=-0.01 or 0.01..=20"},
        {"two-way speed curve",
         [&](TimelineSpec& s) {
             clip(s).playback_rate = 0;
             clip(s).speed_curve = curve({{0, 1, 1}, {10, 0, 1}, {20, -0.5, 1}});
         },
         "track 0 clip 0 playback rate automation must keep one direction and remain within "
         "-20..=20"},
        {"identity orientation",
         [&](TimelineSpec& s) {
             clip(s).source = clip_source::OrientedMedia{"/m.mov", 1920, 1080, 0, false};
         },
         "track 0 clip 0 source orientation must rotate by 0, 90, 180, or 270 degrees and must "
         "not be identity"},
        {"input colour on colour",
         [&](TimelineSpec& s) {
             clip(s).source = clip_source::Color{"#000000"};
             clip(s).input_color = InputColorSpec{};
         },
         "track 0 clip 0 input color requires visual media"},
        {"input colour on audio",
         [&](TimelineSpec& s) {
             s.tracks[0].kind = TrackKind::AudioOnly;
             clip(s).input_color = InputColorSpec{};
         },
         "track 0 clip 0 input color requires visual media"},
        {"retimed colour",
         [&](TimelineSpec& s) {
             clip(s).source = clip_source::Color{"#000000"};
             clip(s).playback_rate = 2;
         },
         "track 0 clip 0 cannot timewarp a color source"},
        {"retimed nested",
         [&](TimelineSpec& s) {
             clip(s).source = clip_source::Nested{one_clip_timeline()};
             clip(s).speed_curve = curve({{0, 1, 1}});
         },
         "track 0 clip 0 cannot timewarp a nested or adjustment source"},
        {"adjustment on an audio-and-video track",
         [&](TimelineSpec& s) { clip(s).source = clip_source::Adjustment{}; },
         "track 0 clip 0 adjustment source must be video-only and start at source frame zero"},
        {"cropped colour",
         [&](TimelineSpec& s) {
             clip(s).source = clip_source::Color{"#000000"};
             clip(s).crop = CropSpec{1920, 1080, 0, 0, 0, 0};
         },
         "track 0 clip 0 cannot crop a non-media video source"},
        {"crop check", [&](TimelineSpec& s) { clip(s).crop = CropSpec{1920, 1080, 1, 0, 0, 0}; },
         "track 0 clip 0 crop output width must be even because MLT would otherwise move the "
         "left edge"},
        {"transform on audio",
         [&](TimelineSpec& s) {
             s.tracks[0].kind = TrackKind::AudioOnly;
             clip(s).transform = identity_transform();
         },
         "track 0 clip 0 cannot transform a non-media video source"},
        {"transform check",
         [&](TimelineSpec& s) {
             clip(s).transform = identity_transform();
             clip(s).transform->scale_x = 0;
         },
         "track 0 clip 0 transform scale must be greater than zero and at most 20"},
        {"adjustment transform",
         [&](TimelineSpec& s) {
             s.tracks[0].kind = TrackKind::VideoOnly;
             clip(s).source = clip_source::Adjustment{};
             clip(s).transform = identity_transform();
             clip(s).transform->translate_x = 0.1;
         },
         "track 0 clip 0 adjustment transform may only carry a blend mode"},
        {"crop and transform sizes",
         [&](TimelineSpec& s) {
             clip(s).transform = identity_transform(1280, 720);
             clip(s).crop = CropSpec{1920, 1080, 0, 0, 0, 0};
         },
         "track 0 clip 0 crop and transform source dimensions differ"},
        {"colour transform size",
         [&](TimelineSpec& s) {
             clip(s).source = clip_source::Color{"#000000"};
             clip(s).transform = identity_transform(1280, 720);
         },
         "track 0 clip 0 color transform source dimensions must match the sequence profile"},
        {"RGBA without transform",
         [&](TimelineSpec& s) { clip(s).source = clip_source::HostFrames{"card", 64, 64}; },
         "track 0 clip 0 RGBA still requires the owned compositor"},
        {"reverse anchor overflows 32 bits",
         [&](TimelineSpec& s) {
             clip(s).playback_rate = -1;
             clip(s).source_in = 2147483648U;
         },
         "track 0 clip 0 reverse source anchor overflows"},
        {"reverse anchor beyond the ABI",
         [&](TimelineSpec& s) {
             clip(s).playback_rate = -1;
             clip(s).source_in = 1000000000;
             clip(s).duration = 200000000;
         },
         "reverse clip source anchor exceeds the MLT ABI range"},
        {"opacity", [&](TimelineSpec& s) { clip(s).opacity = 1.5; },
         "track 0 clip 0 opacity must be within 0..=1"},
        {"opacity curve", [&](TimelineSpec& s) { clip(s).opacity_curve = curve({{0, 2, 1}}); },
         "track 0 clip 0 opacity automation value 2 is outside 0..=1"},
        {"long fade", [&](TimelineSpec& s) { clip(s).audio_fades.push_back({101, 0, 0}); },
         "track 0 clip 0 audio fade duration must fit the clip"},
        {"opacity on audio",
         [&](TimelineSpec& s) {
             s.tracks[0].kind = TrackKind::AudioOnly;
             clip(s).opacity = 0.5;
         },
         "track 0 clip 0 cannot apply video opacity to an audio-only track"},
        {"opacity curve on audio",
         [&](TimelineSpec& s) {
             s.tracks[0].kind = TrackKind::AudioOnly;
             clip(s).opacity_curve = curve({{0, 1, 1}});
         },
         "track 0 clip 0 cannot apply video opacity automation to an audio-only track"},
        {"clip gain", [&](TimelineSpec& s) { clip(s).audio_gain = -0.5; },
         "track 0 clip 0 audio gain must be finite and non-negative"},
        {"clip gain curve", [&](TimelineSpec& s) { clip(s).gain_curve = curve({{101, 1, 1}}); },
         "track 0 clip 0 audio gain automation frame 101 exceeds length 100"},
        {"audio filter",
         [&](TimelineSpec& s) {
             clip(s).audio_filters.push_back(audio_filter::DeNoise{0.5});
             clip(s).audio_filters.push_back(audio_filter::DeNoise{2});
         },
         "track 0 clip 0 filter 1 has parameters outside the pinned MLT ABI"},
        {"video filter on audio",
         [&](TimelineSpec& s) {
             s.tracks[0].kind = TrackKind::AudioOnly;
             clip(s).video_filters.push_back(video_filter::FilmGrain{0.5});
         },
         "track 0 clip 0 cannot attach video filters to audio"},
        {"video filter",
         [&](TimelineSpec& s) { clip(s).video_filters.push_back(video_filter::FilmGrain{2}); },
         "track 0 clip 0 video filter 0 grain amount must be within 0..=1"},
        {"posterize time inside a range on an adjustment",
         [&](TimelineSpec& s) {
             s.tracks[0].kind = TrackKind::VideoOnly;
             clip(s).source = clip_source::Adjustment{};
             clip(s).video_filters.push_back(
                 video_filter::Ranged{0, 10, VideoFilterSpec(video_filter::PosterizeTime{12})});
         },
         "track 0 clip 0 cannot apply Posterize Time to an adjustment or nested source"},
        {"gain on video",
         [&](TimelineSpec& s) {
             s.tracks[0].kind = TrackKind::VideoOnly;
             clip(s).audio_fades.push_back({10, 0, 0});
         },
         "track 0 clip 0 cannot apply audio gain to a video-only track"},
        {"source range overflows",
         [&](TimelineSpec& s) { clip(s).source_in = 4294967290U; },
         "track 0 clip 0 source range overflows"},
        {"source out beyond the ABI",
         [&](TimelineSpec& s) { clip(s).source_in = 2147483600U; },
         "clip source out exceeds the MLT ABI range"},
        {"timeline range overflows",
         [&](TimelineSpec& s) { clip(s).timeline_start = 4294967290U; },
         "track 0 clip 0 timeline range overflows"},
        {"timeline end beyond the ABI",
         [&](TimelineSpec& s) { clip(s).timeline_start = 2147483600U; },
         "timeline duration exceeds the MLT ABI range"},
        {"track gain", [](TimelineSpec& s) { s.tracks[0].gain = std::nan(""); },
         "track 0 audio gain must be finite and non-negative"},
        {"track pan", [](TimelineSpec& s) { s.tracks[0].pan = -1.5; },
         "track 0 audio pan must be within -1..=1"},
        {"track pan curve before the duration is known",
         [](TimelineSpec& s) { s.tracks[0].pan_curve = curve({{5, 2, 1}}); },
         "track 0 audio pan automation value 2 is outside -1..=1"},
        {"audio controls on video",
         [](TimelineSpec& s) {
             s.tracks[0].kind = TrackKind::VideoOnly;
             s.tracks[0].pan = 0.25;
         },
         "track 0 cannot apply audio controls to a video-only track"},
        {"no clips", [](TimelineSpec& s) { s.tracks[0].clips.clear(); },
         "timeline must contain at least one clip"},
        {"zero explicit duration", [](TimelineSpec& s) { s.explicit_duration = 0; },
         "explicit timeline duration must be positive"},
        {"explicit duration beyond the ABI", [](TimelineSpec& s) { s.explicit_duration = 2147483648U; },
         "explicit timeline duration exceeds the MLT ABI range"},
        {"short explicit duration", [](TimelineSpec& s) { s.explicit_duration = 99; },
         "explicit timeline duration 99 is shorter than clip end 100"},
        {"track curve against the found duration",
         [](TimelineSpec& s) { s.tracks[0].gain_curve = curve({{5000, 1, 1}}); },
         "track 0 audio gain automation frame 5000 exceeds length 100"},
        {"second track",
         [](TimelineSpec& s) {
             TrackSpec track;
             track.clips.push_back(media_clip(0, 10));
             track.clips.push_back(media_clip(5, 10));
             s.tracks.push_back(track);
         },
         "track 1 clip 1 overlap 5 is not covered by an exact transition"},
    };
    for (const FirstFailure& c : cases) {
        TimelineSpec spec = c.base == Base::TwoClipsWithTransition ? two_clips_with_transition(10)
                                                                   : one_clip_timeline();
        c.change(spec);
        EXPECT_EQ(failure(spec.validate()), c.reason) << c.name;
    }
}

TEST(TimelineSpecValidate, ReturnsTheEffectiveDuration) {
    TimelineSpec spec = one_clip_timeline();
    spec.tracks[0].clips[0] = media_clip(0, 100);
    TrackSpec second;
    second.clips.push_back(media_clip(200, 50));
    spec.tracks.push_back(second);
    EXPECT_EQ(spec.validate().value(), 250u);
    spec.explicit_duration = 300;
    EXPECT_EQ(spec.validate().value(), 300u);
    spec.explicit_duration = 200;
    EXPECT_EQ(failure(spec.validate()), "explicit timeline duration 200 is shorter than clip end 250");
}

TEST(TimelineSpecValidate, AcceptsTheBoundaryCases) {
    const std::function<void(TimelineSpec&)> accepted[] = {
        [](TimelineSpec& s) { s.tracks[0].clips[0].playback_rate = -0.01; },
        [](TimelineSpec& s) { s.tracks[0].clips[0].playback_rate = 0; },
        [](TimelineSpec& s) {
            auto& c = s.tracks[0].clips[0];
            c.source = clip_source::OrientedMedia{"/m.mov", 1920, 1080, 0, true};
        },
        [](TimelineSpec& s) {
            auto& c = s.tracks[0].clips[0];
            c.source = clip_source::Color{"#000000"};
            c.playback_rate = 1.0 + 2.220446049250313e-16;
        },
        [](TimelineSpec& s) {
            auto& c = s.tracks[0].clips[0];
            c.playback_rate = 0;
            c.speed_curve = curve({{0, 0, 1}, {50, 0.5, 1}, {100, 2, 1}});
        },
        [](TimelineSpec& s) { s.tracks[0].clips[0].opacity_curve = curve({{100, 1, 0}}); },
        [](TimelineSpec& s) { s.tracks[0].clips[0].audio_gain = -0.0; },
        [](TimelineSpec& s) {
            s.tracks[0].kind = TrackKind::VideoOnly;
            s.tracks[0].clips[0].source = clip_source::Adjustment{};
            auto t = identity_transform();
            t.blend_mode = 5;
            s.tracks[0].clips[0].transform = t;
        },
        // The nested contract is checked when its own graph compiles.
        [](TimelineSpec& s) {
            TimelineSpec broken = one_clip_timeline();
            broken.tracks.clear();
            s.tracks[0].clips[0].source = clip_source::Nested{broken};
        },
    };
    for (std::size_t i = 0; i < std::size(accepted); ++i) {
        TimelineSpec spec = one_clip_timeline();
        accepted[i](spec);
        EXPECT_EQ(failure(spec.validate()), "passed") << "case " << i;
    }
    EXPECT_EQ(failure(two_clips_with_transition(10).validate()), "passed");
}

TEST(AutomationChecks, CurvesReportTheirFirstFailure) {
    const auto check = [](std::optional<AutomationCurve> c, std::uint32_t length, double low,
                          double high) {
        return failure(validate_automation_curve(c, length, "track 0 clip 2 opacity", low, high));
    };
    EXPECT_EQ(check(std::nullopt, 10, 0, 1), "passed");
    EXPECT_EQ(check(AutomationCurve{}, 10, 0, 1),
              "track 0 clip 2 opacity automation must contain at least one point");
    EXPECT_EQ(check(curve({{11, 0.5, 1}}), 10, 0, 1),
              "track 0 clip 2 opacity automation frame 11 exceeds length 10");
    EXPECT_EQ(check(curve({{0, 0.5, 1}, {0, 0.5, 1}}), 10, 0, 1),
              "track 0 clip 2 opacity automation points must be strictly ordered");
    EXPECT_EQ(check(curve({{0, std::nan(""), 1}}), 10, 0, 1),
              "track 0 clip 2 opacity automation value NaN is outside 0..=1");
    EXPECT_EQ(check(curve({{0, -20.5, 1}}), 10, -20, 0.5),
              "track 0 clip 2 opacity automation value -20.5 is outside -20..=0.5");
    const std::string largest = check(curve({{0, -1, 1}}), 10, 0, std::numeric_limits<double>::max());
    EXPECT_EQ(largest, "track 0 clip 2 opacity automation value -1 is outside 0..=17976931348623157" +
                           std::string(292, '0'));
}

TEST(AutomationChecks, PlaybackDirectionFollowsTheRateOrTheFirstSignBit) {
    const auto check = [](AutomationCurve c, double rate) {
        return failure(validate_playback_curve(c, 100, "rate", rate));
    };
    const std::string one_way = "rate automation must keep one direction and remain within -20..=20";
    EXPECT_EQ(check(curve({{0, 0, 1}, {10, 0.5, 1}, {20, 2, 1}}), 0), "passed");
    EXPECT_EQ(check(curve({{0, -0.0, 1}, {10, 0.5, 1}}), 0), one_way);
    EXPECT_EQ(check(curve({{0, 1, 1}, {10, 0.5, 1}}), -1), one_way);
    EXPECT_EQ(check(curve({{0, 21, 1}}), 1), "rate automation value 21 is outside -20..=20");
}

TEST(AutomationChecks, OrderedPairsAreSampledAtPointsAndTheFrameBefore) {
    const std::string message = "pair lower point must remain below its upper point";
    // Held 0.2 until frame 10, where it jumps to 0.9: frame 10 fails.
    EXPECT_EQ(failure(validate_strictly_ordered_automation({0, curve({{0, 0.2, 0}, {10, 0.9, 0}})},
                                                           {0.8}, 20, "pair")),
              message);
    EXPECT_EQ(failure(validate_strictly_ordered_automation({0, curve({{0, 0.2, 1}, {10, 0.9, 1}})},
                                                           {0.95}, 20, "pair")),
              "passed");
    // Linear from 0.2 to 0.9 reaches 0.83 at frame 9, under the upper 0.85;
    // frame 10 is sampled too.
    EXPECT_EQ(failure(validate_strictly_ordered_automation({0, curve({{0, 0.2, 1}, {10, 0.9, 1}})},
                                                           {0.85}, 9, "pair")),
              message);
    EXPECT_EQ(failure(validate_strictly_ordered_automation({0.5}, {0.5}, 9, "pair")), message);
    // Before its first point a curve holds the static value.
    EXPECT_EQ(failure(validate_strictly_ordered_automation({0.2}, {0.9, curve({{5, 0.1, 1}})}, 9,
                                                           "pair")),
              message);
}

TEST(CropCheck, ReportsTheFirstBrokenEdgeRule) {
    const std::pair<CropSpec, std::string> cases[] = {
        {{0, 1080, 0, 0, 0, 0}, "c source dimensions must be positive"},
        {{1920, 1080, 2147483648U, 0, 0, 0}, "c exceeds the MLT ABI range"},
        {{1920, 1080, 1000, 921, 0, 0}, "c horizontal edges exceed the source"},
        {{1920, 1080, 0, 0, 540, 541}, "c vertical edges exceed the source"},
        {{1920, 1080, 960, 960, 0, 0}, "c output must be at least 8 by 8 pixels"},
        {{1920, 1080, 0, 0, 536, 537}, "c output must be at least 8 by 8 pixels"},
        {{1920, 1080, 1, 0, 0, 0},
         "c output width must be even because MLT would otherwise move the left edge"},
        {{1920, 1080, 1, 1, 0, 0}, "passed"},
        {{4294967295U, 1080, 0, 0, 0, 0}, "c exceeds the MLT ABI range"},
    };
    for (const auto& [crop, reason] : cases) EXPECT_EQ(failure(validate_crop(crop, "c")), reason);
}

TEST(TransformCheck, ReportsTheFirstBrokenRule) {
    struct Case {
        std::function<void(VideoTransformSpec&)> change;
        std::string reason;
    };
    const auto ellipse = [](double radius) {
        return VideoMaskSpec{MaskEllipse{0.5, 0.5, radius, 0.2}, 1, 0, 0, 0, false};
    };
    const Case cases[] = {
        {[](VideoTransformSpec& t) { t.source_height = 0; }, "t source dimensions must be positive"},
        {[](VideoTransformSpec& t) { t.source_width = 2147483648U; },
         "t source dimensions exceed the MLT ABI range"},
        {[](VideoTransformSpec& t) { t.blend_mode = 23; }, "t blend mode is outside the compositor ABI"},
        {[&](VideoTransformSpec& t) { t.mask_frames = {{10, {ellipse(0.2)}}}; },
         "t mask snapshots must be nonempty, ordered clip-local frames"},
        {[&](VideoTransformSpec& t) { t.mask_frames = {{2, {ellipse(0.2)}}, {2, {ellipse(0.2)}}}; },
         "t mask snapshots must be nonempty, ordered clip-local frames"},
        {[](VideoTransformSpec& t) { t.mask_frames = {{0, {}}}; },
         "t mask snapshots must be nonempty, ordered clip-local frames"},
        {[&](VideoTransformSpec& t) {
             auto mask = ellipse(0.2);
             mask.feather = -1;
             t.mask_frames = {{0, {mask}}};
         },
         "t mask parameters are invalid"},
        {[&](VideoTransformSpec& t) { t.mask_frames = {{0, {ellipse(INFINITY)}}}; },
         "t mask geometry is invalid"},
        {[](VideoTransformSpec& t) {
             t.mask_frames = {{0, {VideoMaskSpec{MaskPolygon{{{0, 0}, {1, 1}}}, 1, 0, 0, 0, false}}}};
         },
         "t mask geometry is invalid"},
        {[](VideoTransformSpec& t) {
             t.mask_frames = {
                 {0, {VideoMaskSpec{MaskPolygon{{{0, 0}, {1, 1}, {0, 1}}}, 1, 0, 0, 2, true}}}};
         },
         "passed"},
        {[](VideoTransformSpec& t) { t.rotation_degrees = NAN; }, "t values must be finite"},
        {[](VideoTransformSpec& t) { t.scale_y = 20.5; },
         "t scale must be greater than zero and at most 20"},
        {[](VideoTransformSpec& t) { t.crop_x = 0.5; },
         "t owned crop window must stay inside normalized source space"},
        {[](VideoTransformSpec& t) { t.crop_width = 1.000000001; }, "passed"},
        {[](VideoTransformSpec& t) {
             VideoTransformPoint p;
             p.frame = 10;
             t.points = {p, p};
         },
         "t points must be strictly ordered within the clip"},
        {[](VideoTransformSpec& t) {
             VideoTransformPoint p;
             p.frame = 0;
             p.scale_x = 0;
             t.points = {p};
         },
         "t scale must be greater than zero and at most 20"},
        {[](VideoTransformSpec& t) {
             VideoTransformPoint p;
             p.frame = 1;
             t.points = {p};
         },
         "t first point must be frame zero and match the base transform"},
        {[](VideoTransformSpec& t) {
             VideoTransformPoint p;
             p.translate_x = 1.7763568394002505e-15;
             t.points = {p};
         },
         "passed"},
        {[](VideoTransformSpec& t) {
             VideoTransformPoint p;
             p.translate_x = 4e-15;
             t.points = {p};
         },
         "t first point must be frame zero and match the base transform"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        VideoTransformSpec t = identity_transform();
        cases[i].change(t);
        EXPECT_EQ(failure(validate_video_transform(t, 10, "t")), cases[i].reason) << "case " << i;
    }
}

}  // namespace
}  // namespace tavik::mlt::timeline
