#include "mlt_engine/compiler/track_transitions.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/transition_fixture.hpp"
#include "utils/log.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace testing;
using types::CrossfadeCurve;
using types::TransitionAlign;
using types::TransitionDirection;
using types::TransitionType;

std::string message_of(const MltCompileError& error) { return error.message(); }

// ---- Codes and durations -------------------------------------------------

TEST(CompileVideoTransition, EveryKindAndDirectionMapsToTheCompositorCode) {
    using D = std::optional<TransitionDirection>;
    struct Case {
        TransitionType type;
        D direction;
        std::uint8_t code;
    };
    const D none;
    const D left = TransitionDirection::Left, right = TransitionDirection::Right, up = TransitionDirection::Up,
            down = TransitionDirection::Down;
    const Case cases[] = {
        {TransitionType::Dissolve, none, 0},         {TransitionType::DipToBlack, none, 8},
        {TransitionType::DipToWhite, none, 9},       {TransitionType::FilmDissolve, none, 32},
        {TransitionType::NonAdditiveDissolve, none, 0}, {TransitionType::AdditiveDissolve, none, 34},
        {TransitionType::MorphCut, none, 36},        {TransitionType::BlurDissolve, none, 33},
        {TransitionType::ClockWipe, none, 28},       {TransitionType::IrisOpen, none, 5},
        {TransitionType::IrisClose, none, 6},        {TransitionType::Radial, none, 7},
        {TransitionType::ZoomIn, none, 25},          {TransitionType::ZoomOut, none, 26},
        {TransitionType::Pixelize, none, 27},        {TransitionType::Glitch, none, 31},
        {TransitionType::LumaFade, none, 10},        {TransitionType::PageTurn, none, 35},
        {TransitionType::Wipe, none, 2},             {TransitionType::Wipe, left, 1},
        {TransitionType::Wipe, right, 2},            {TransitionType::Wipe, up, 3},
        {TransitionType::Wipe, down, 4},             {TransitionType::Slide, none, 11},
        {TransitionType::Slide, left, 11},           {TransitionType::Slide, right, 12},
        {TransitionType::Slide, up, 13},             {TransitionType::Slide, down, 14},
        {TransitionType::Push, none, 11},            {TransitionType::Push, right, 12},
        {TransitionType::Push, down, 14},            {TransitionType::Cover, none, 15},
        {TransitionType::Cover, left, 15},           {TransitionType::Cover, right, 16},
        {TransitionType::Cover, up, 17},             {TransitionType::Cover, down, 18},
        {TransitionType::Reveal, none, 20},          {TransitionType::Reveal, left, 19},
        {TransitionType::Reveal, right, 20},         {TransitionType::Reveal, up, 21},
        {TransitionType::Reveal, down, 22},          {TransitionType::Split, none, 29},
        {TransitionType::Split, left, 29},           {TransitionType::Split, up, 30},
        {TransitionType::Split, down, 30},           {TransitionType::Squeeze, right, 23},
        {TransitionType::Squeeze, up, 24},           {TransitionType::Squeeze, down, 24},
    };
    for (const Case& c : cases) {
        types::Transition t = transition(c.type, 10);
        t.direction = c.direction;
        auto code = compile_video_transition(t);
        ASSERT_TRUE(code) << types::to_debug_string(c.type);
        EXPECT_EQ(*code, c.code) << types::to_debug_string(c.type) << " "
                                 << (c.direction ? types::to_debug_string(*c.direction) : "none");
    }
}

TEST(CompileVideoTransition, FadeHasNoCodeAndDroppedFeaturesAreLogged) {
    const types::Transition fade = transition(TransitionType::Fade, 10);
    auto refused = compile_video_transition(fade);
    ASSERT_FALSE(refused);
    EXPECT_EQ(message_of(refused.error()), "MLT migration does not yet support video transition not implemented by MLT (" +
                                               fade.id.to_string() + " (Fade))");

    log::Capture capture;
    types::Transition dissolve = transition(TransitionType::Dissolve, 10);
    dissolve.direction = TransitionDirection::Up;
    dissolve.feather = 0.5;
    ASSERT_EQ(compile_video_transition(dissolve).value(), 0);
    const auto direction = capture.with_message("direction is meaningless for this transition type; rendering without it");
    ASSERT_EQ(direction.size(), 1u);
    EXPECT_EQ(direction[0].field("transition_type"), "Dissolve");
    EXPECT_EQ(direction[0].field("transition"), dissolve.id.to_string());
    EXPECT_EQ(capture.with_message("transition feather is not implemented; rendering the transition without it").size(), 1u);

    // A Wipe draws its direction; a zero feather is no feather.
    types::Transition wipe = transition(TransitionType::Wipe, 10);
    wipe.direction = TransitionDirection::Up;
    wipe.feather = 0.0;
    ASSERT_EQ(compile_video_transition(wipe).value(), 3);
    EXPECT_EQ(capture.with_message("direction is meaningless for this transition type; rendering without it").size(), 1u);
    EXPECT_EQ(capture.with_message("transition feather is not implemented; rendering the transition without it").size(), 1u);
}

TEST(TransitionDurationFrames, RoundsHalvesUpAndRefusesZeroAndOutOfRange) {
    struct Case {
        types::Time duration;
        std::optional<std::uint32_t> frames;
        const char* error;
    };
    const Case cases[] = {
        {types::Time::from_rational(1, 1), 30, nullptr},
        {types::Time::from_rational(1, 60), 1, nullptr},  // half a frame rounds up
        {types::Time::from_rational(1, 150), std::nullopt,
         "MLT migration does not yet support sub-frame transition duration (transition)"},
        {types::Time::from_rational(0, 1), std::nullopt,
         "MLT migration does not yet support sub-frame transition duration (transition)"},
        {types::Time::from_rational(-1, 1), std::nullopt,
         "transition duration is outside Tavik's frame range: Time { num: -1, den: 1 }"},
        {types::Time::from_rational(200000000, 1), std::nullopt,
         "transition duration is outside Tavik's frame range: Time { num: 200000000, den: 1 }"},
    };
    for (const Case& c : cases) {
        auto frames = transition_duration_frames(c.duration, 30, 1);
        if (c.frames) {
            ASSERT_TRUE(frames) << types::to_debug_string(c.duration);
            EXPECT_EQ(*frames, *c.frames);
        } else {
            ASSERT_FALSE(frames) << types::to_debug_string(c.duration);
            EXPECT_EQ(message_of(frames.error()), c.error);
        }
    }
    EXPECT_EQ(transition_duration_frames(types::Time::from_rational(1, 1), 30000, 1001).value(), 30u);
}

TEST(CompileClipVideoFade, LongerThanTheClipFailsAndWarningsNeverFail) {
    const types::Transition two_seconds = transition(TransitionType::Fade, 60);
    auto refused = compile_clip_video_fade(two_seconds, false, 30, 30, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(message_of(refused.error()),
              "MLT migration does not yet support video fade duration (" + two_seconds.id.to_string() + ")");

    log::Capture capture;
    types::Transition fade = transition(TransitionType::Fade, 30);
    fade.direction = TransitionDirection::Left;
    fade.feather = 0.2;
    EXPECT_EQ(compile_clip_video_fade(fade, true, 30, 30, 1).value(), (VideoFade{30, true}));
    EXPECT_EQ(capture.with_message("feather is not implemented for a fade; rendering without it").size(), 1u);
    EXPECT_EQ(capture.with_message("direction is meaningless for a fade; ignoring it").size(), 1u);
}

TEST(CrossfadeCurveCode, EqualGainMixesAsLinear) {
    EXPECT_EQ(crossfade_curve_code(CrossfadeCurve::Linear), 0);
    EXPECT_EQ(crossfade_curve_code(CrossfadeCurve::EqualPower), 1);
    EXPECT_EQ(crossfade_curve_code(CrossfadeCurve::EqualGain), 0);
    EXPECT_EQ(crossfade_curve_code(CrossfadeCurve::ExponentialFade), 2);
}

// ---- Video overlaps --------------------------------------------------------

TEST(CompileTrackTransitions, DissolveSplitsAroundTheCutByAlignment) {
    struct Case {
        TransitionAlign alignment;
        std::uint32_t duration;
        std::uint32_t a_duration, b_start, b_duration, b_source_in;
    };
    // A: 0..100 from source 100; B: 100..200 from source 100; both media
    // last 1000 frames, so the handles are ample.
    const Case cases[] = {
        {TransitionAlign::Center, 30, 115, 85, 115, 85},
        {TransitionAlign::Center, 25, 113, 88, 112, 88},  // the odd frame goes after the cut
        {TransitionAlign::Start, 30, 130, 100, 100, 100},
        {TransitionAlign::End, 30, 100, 70, 130, 70},
    };
    for (const Case& c : cases) {
        TrackFixture track;
        track.add("a", 0, 100, 100, 1000).transition_out =
            transition(TransitionType::Dissolve, c.duration, c.alignment);
        track.add("b", 100, 100, 100, 1000);
        auto transitions = track.compile();
        ASSERT_TRUE(transitions) << transitions.error().message();
        ASSERT_EQ(transitions->size(), 1u);
        EXPECT_EQ((*transitions)[0].edge, 0u);
        EXPECT_EQ((*transitions)[0].duration, c.duration);
        EXPECT_EQ((*transitions)[0].video_kind, std::optional<std::uint8_t>(0));
        EXPECT_FALSE((*transitions)[0].audio_mode);
        const tl::ClipSpec& a = track.spec(0);
        const tl::ClipSpec& b = track.spec(1);
        EXPECT_EQ(a.timeline_start, 0u);
        EXPECT_EQ(a.duration, c.a_duration);
        EXPECT_EQ(a.source_in, 100u);
        EXPECT_EQ(b.timeline_start, c.b_start);
        EXPECT_EQ(b.duration, c.b_duration);
        EXPECT_EQ(b.source_in, c.b_source_in);
        // Real handles: nothing frozen.
        EXPECT_TRUE(a.source.is<tl::clip_source::MediaFile>());
        EXPECT_TRUE(b.source.is<tl::clip_source::MediaFile>());
    }
}

TEST(CompileTrackTransitions, TheIncomingTransitionJoinsWhenTheOutgoingClipHasNone) {
    TrackFixture track;
    track.add("a", 0, 100, 100, 1000);
    types::Transition wipe = transition(TransitionType::Wipe, 20);
    wipe.direction = TransitionDirection::Up;
    track.add("b", 100, 100, 100, 1000).transition_in = wipe;
    auto transitions = track.compile();
    ASSERT_TRUE(transitions) << transitions.error().message();
    ASSERT_EQ(transitions->size(), 1u);
    EXPECT_EQ((*transitions)[0].video_kind, std::optional<std::uint8_t>(3));
    EXPECT_EQ(track.spec(1).timeline_start, 90u);
}

TEST(CompileTrackTransitions, TheIncomingClipsKeyedValuesKeepTheirPlaceOnTheSource) {
    TrackFixture track;
    track.add("a", 0, 100, 100, 1000).transition_out = transition(TransitionType::Dissolve, 10);
    track.add("b", 100, 100, 100, 1000);
    track.spec(1).opacity_curve = tl::AutomationCurve{{{0, 0.2, 1}, {10, 1.0, 1}}};
    ASSERT_TRUE(track.compile());
    EXPECT_EQ(track.spec(1).opacity_curve, (tl::AutomationCurve{{{0, 0.2, 1}, {5, 0.2, 1}, {15, 1.0, 1}}}));
}

TEST(CompileTrackTransitions, FailuresOfOnePair) {
    struct Case {
        const char* name;
        std::function<void(TrackFixture&)> setup;
        std::string error;  // "{a}" and "{b}" stand for the clip ids
    };
    const std::vector<Case> cases = {
        {"dangling wipe",
         [](TrackFixture& t) {
             t.add("a", 0, 100, 100, 1000);
             t.add("b", 100, 100, 100, 1000).transition_out = transition(TransitionType::Wipe, 10);
         },
         "MLT migration does not yet support dangling clip transition ({b})"},
        {"dissolve before a gap",
         [](TrackFixture& t) {
             t.add("a", 0, 100, 100, 1000).transition_out = transition(TransitionType::Dissolve, 10);
             t.add("b", 101, 100, 100, 1000);
         },
         "MLT migration does not yet support dangling clip transition ({a})"},
        {"dissolve into a colour matte",
         [](TrackFixture& t) {
             t.add("a", 0, 100, 100, 1000).transition_out = transition(TransitionType::Dissolve, 10);
             t.add_other(100, 100);
         },
         "MLT migration does not yet support dangling clip transition ({a})"},
        {"consumes the outgoing clip",
         [](TrackFixture& t) {
             t.add("a", 0, 20, 100, 1000).transition_out = transition(TransitionType::Dissolve, 40);
             t.add("b", 20, 100, 100, 1000);
         },
         "MLT migration does not yet support transition duration that consumes an adjacent clip ({a} -> {b})"},
        {"consumes the incoming clip",
         [](TrackFixture& t) {
             t.add("a", 0, 100, 100, 1000).transition_out = transition(TransitionType::Dissolve, 30, TransitionAlign::Start);
             t.add("b", 100, 30, 100, 1000);
         },
         "MLT migration does not yet support transition duration that consumes an adjacent clip ({a} -> {b})"},
        {"frame-locked timecode",
         [](TrackFixture& t) {
             t.add("a", 0, 100, 100, 1000).transition_out = transition(TransitionType::Dissolve, 10);
             t.add("b", 100, 100, 100, 1000);
             t.spec(1).video_filters.push_back(tl::video_filter::Timecode{});
         },
         "MLT migration does not yet support transition on a frame-locked effect ({a} -> {b})"},
        {"frame-locked timecode inside a window",
         [](TrackFixture& t) {
             t.add("a", 0, 100, 100, 1000).transition_out = transition(TransitionType::Dissolve, 10);
             t.add("b", 100, 100, 100, 1000);
             t.spec(0).video_filters.push_back(tl::video_filter::Ranged{0, 10, tl::VideoFilterSpec{tl::video_filter::Timecode{}}});
         },
         "MLT migration does not yet support transition on a frame-locked effect ({a} -> {b})"},
        {"fade longer than its clip",
         [](TrackFixture& t) {
             t.add("a", 0, 30, 100, 1000).transition_out = transition(TransitionType::Fade, 60);
             t.add("b", 30, 100, 100, 1000);
         },
         "MLT migration does not yet support video fade duration ({t})"},
        {"sub-frame",
         [](TrackFixture& t) {
             types::Transition tiny = transition(TransitionType::Dissolve, 0);
             tiny.duration = types::Time::from_rational(1, 150);
             t.add("a", 0, 100, 100, 1000).transition_out = tiny;
             t.add("b", 100, 100, 100, 1000);
         },
         "MLT migration does not yet support sub-frame transition duration (transition)"},
        {"unknown media duration",
         [](TrackFixture& t) {
             t.add("a", 0, 100, 100, 1000).transition_out = transition(TransitionType::Dissolve, 10);
             t.add("b", 100, 100, 100, 1000);
             t.media_item(0).media_info.duration = 0.0;
         },
         "MLT migration does not yet support unknown media duration for transition handles ({m})"},
    };
    for (const Case& c : cases) {
        TrackFixture track;
        c.setup(track);
        auto result = track.compile();
        ASSERT_FALSE(result) << c.name;
        std::string expected = c.error;
        const auto replace = [&expected](const std::string& key, const std::string& value) {
            if (const auto at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), value);
        };
        replace("{a}", track.editor(0).id.to_string());
        if (track.specs().size() > 1 && track.editor(0).transition_out) {
            replace("{t}", track.editor(0).transition_out->id.to_string());
        }
        replace("{m}", track.media_item(0).id.to_string());
        if (expected.find("{b}") != std::string::npos) replace("{b}", track.editor(1).id.to_string());
        EXPECT_EQ(message_of(result.error()), expected) << c.name;
    }
}

TEST(CompileTrackTransitions, PairsThatDoNotAbutOrLackAnOriginAreLeftAlone) {
    TrackFixture track;
    track.add("a", 0, 100, 100, 1000);
    track.add("b", 110, 100, 100, 1000).transition_in = transition(TransitionType::Fade, 10);
    track.add_other(210, 50);
    auto transitions = track.compile();
    ASSERT_TRUE(transitions) << transitions.error().message();
    EXPECT_TRUE(transitions->empty());
    EXPECT_EQ(track.spec(0).duration, 100u);
    EXPECT_EQ(track.spec(1).timeline_start, 110u);
    // B's fade-in stands at its open start.
    ASSERT_TRUE(track.spec(1).opacity_curve);
    EXPECT_EQ(track.spec(1).opacity_curve->points.front().value, 0.0);
}

// ---- Fades -----------------------------------------------------------------

TEST(CompileTrackTransitions, AFadeBetweenAbuttingClipsFadesItsOwnerOnly) {
    TrackFixture track;
    track.add("a", 0, 100, 100, 1000).transition_out = transition(TransitionType::Fade, 20);
    track.add("b", 100, 100, 100, 1000);
    auto transitions = track.compile();
    ASSERT_TRUE(transitions) << transitions.error().message();
    EXPECT_TRUE(transitions->empty());
    const tl::ClipSpec& a = track.spec(0);
    EXPECT_EQ(a.duration, 100u);
    EXPECT_EQ(a.opacity, 1.0);
    EXPECT_EQ(a.opacity_curve, (tl::AutomationCurve{{{0, 1.0, 1}, {80, 1.0, 1}, {100, 0.0, 1}}}));
    EXPECT_FALSE(track.spec(1).opacity_curve);
    EXPECT_EQ(track.spec(1).timeline_start, 100u);
}

TEST(CompileTrackTransitions, FadeInOnAClipOfStaticOpacity) {
    TrackFixture track;
    track.add("a", 0, 100, 100, 1000).transition_in = transition(TransitionType::Fade, 10);
    track.spec(0).opacity = 0.8;
    ASSERT_TRUE(track.compile());
    const tl::ClipSpec& a = track.spec(0);
    EXPECT_EQ(a.opacity, 0.0);
    ASSERT_TRUE(a.opacity_curve);
    const auto& points = a.opacity_curve->points;
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0], (tl::AutomationPoint{0, 0.0, 1}));
    EXPECT_EQ(points[1].frame, 10u);
    EXPECT_DOUBLE_EQ(points[1].value, 0.8);
    EXPECT_EQ(points[2].frame, 100u);
    EXPECT_DOUBLE_EQ(points[2].value, 0.8);
}

TEST(CompileTrackTransitions, AFadedOutClipThatAlsoOverlapsItsPredecessorFadesAtItsGrownEnd) {
    TrackFixture track;
    track.add("a", 0, 100, 100, 1000).transition_out = transition(TransitionType::Dissolve, 20);
    track.add("b", 100, 100, 100, 1000).transition_out = transition(TransitionType::Fade, 10);
    ASSERT_TRUE(track.compile());
    const tl::ClipSpec& b = track.spec(1);
    EXPECT_EQ(b.duration, 110u);
    ASSERT_TRUE(b.opacity_curve);
    EXPECT_EQ(b.opacity_curve->points.back(), (tl::AutomationPoint{110, 0.0, 1}));
    EXPECT_EQ(b.opacity_curve->points[b.opacity_curve->points.size() - 2].frame, 100u);
}

// ---- Frozen frames -----------------------------------------------------------

const tl::TimelineSpec& padded_timeline(const tl::ClipSpec& clip) {
    const auto* nested = clip.source.as<tl::clip_source::Nested>();
    EXPECT_NE(nested, nullptr);
    return *nested->timeline;
}

struct PartExpectation {
    double rate;
    std::uint32_t timeline_start, source_in, duration;
};

void expect_parts(const tl::TimelineSpec& timeline, const std::vector<PartExpectation>& parts,
                  const std::string& path) {
    ASSERT_EQ(timeline.tracks.size(), 1u);
    const tl::TrackSpec& track = timeline.tracks[0];
    EXPECT_EQ(track.kind, tl::TrackKind::VideoOnly);
    EXPECT_TRUE(track.transitions.empty());
    ASSERT_EQ(track.clips.size(), parts.size());
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const tl::ClipSpec& clip = track.clips[i];
        EXPECT_EQ(clip.playback_rate, parts[i].rate) << i;
        EXPECT_EQ(clip.timeline_start, parts[i].timeline_start) << i;
        EXPECT_EQ(clip.source_in, parts[i].source_in) << i;
        EXPECT_EQ(clip.duration, parts[i].duration) << i;
        EXPECT_EQ(clip.source, tl::ClipSource(tl::clip_source::MediaFile{path})) << i;
        total += parts[i].duration;
    }
    EXPECT_EQ(timeline.explicit_duration, total);
    EXPECT_EQ(timeline.profile, profile_1080p30());
    EXPECT_EQ(timeline.audio_sample_rate, 48000u);
    EXPECT_EQ(timeline.master_volume, 1.0);
}

TEST(CompileTrackTransitions, AnIncomingClipWithoutHeadFreezesItsFirstFrame) {
    TrackFixture track;
    track.add("a", 0, 100, 100, 1000).transition_out = transition(TransitionType::Dissolve, 20);
    track.add("b", 100, 100, 0, 1000);
    track.spec(1).crop = tl::CropSpec{1920, 1080, 10, 0, 0, 0};
    const tl::InputColorSpec hlg{1, 2, 5, 1000, false, std::nullopt};
    track.spec(1).input_color = hlg;
    auto transitions = track.compile();
    ASSERT_TRUE(transitions);
    const tl::ClipSpec& b = track.spec(1);
    EXPECT_EQ(b.timeline_start, 90u);
    EXPECT_EQ(b.duration, 110u);
    EXPECT_EQ(b.source_in, 0u);
    EXPECT_FALSE(b.crop);
    const tl::TimelineSpec& padded = padded_timeline(b);
    expect_parts(padded, {{0.0, 0, 0, 10}, {1.0, 10, 0, 100}}, "/media/b.mov");
    // Crop and input colour travel with the source: the graph reads both
    // only on media sources, never on a nested one.
    for (const tl::ClipSpec& part : padded.tracks[0].clips) {
        EXPECT_EQ(part.crop, (tl::CropSpec{1920, 1080, 10, 0, 0, 0}));
        EXPECT_EQ(part.input_color, hlg);
    }
    EXPECT_FALSE(b.input_color);
    auto checked = track.timeline(*transitions).validate();
    EXPECT_TRUE(checked) << checked.error().message();
    EXPECT_TRUE(track.spec(0).source.is<tl::clip_source::MediaFile>());
}

TEST(CompileTrackTransitions, AnOutgoingClipNearItsMediaEndHoldsItsLastFrame) {
    TrackFixture track;
    // A plays source 895..995 of 1000 frames: 5 frames of tail handle.
    track.add("a", 0, 100, 895, 1000).transition_out = transition(TransitionType::Dissolve, 30);
    track.add("b", 100, 100, 100, 1000);
    ASSERT_TRUE(track.compile());
    const tl::ClipSpec& a = track.spec(0);
    EXPECT_EQ(a.duration, 115u);
    EXPECT_EQ(a.source_in, 0u);
    expect_parts(padded_timeline(a), {{1.0, 0, 895, 105}, {0.0, 105, 999, 10}}, "/media/a.mov");
}

TEST(CompileTrackTransitions, AClipFrozenAtBothEndsKeepsOnePaddedSource) {
    TrackFixture track;
    track.add("a", 0, 100, 100, 1000).transition_out = transition(TransitionType::Dissolve, 20);
    // B uses its whole media: no head, no tail.
    track.add("b", 100, 100, 0, 100).transition_out = transition(TransitionType::Dissolve, 30);
    track.add("c", 200, 100, 100, 1000);
    auto transitions = track.compile();
    ASSERT_TRUE(transitions) << transitions.error().message();
    ASSERT_EQ(transitions->size(), 2u);
    EXPECT_EQ((*transitions)[0].edge, 0u);
    EXPECT_EQ((*transitions)[1].edge, 1u);
    const tl::ClipSpec& b = track.spec(1);
    EXPECT_EQ(b.timeline_start, 90u);
    EXPECT_EQ(b.duration, 10u + 100u + 15u);
    EXPECT_EQ(b.source_in, 0u);
    expect_parts(padded_timeline(b), {{0.0, 0, 0, 10}, {1.0, 10, 0, 100}, {0.0, 110, 99, 15}}, "/media/b.mov");
}

TEST(CompileTrackTransitions, AFrozenHeadWithARealTailRebuildsThePaddingWithTheTail) {
    TrackFixture track;
    track.add("a", 0, 100, 100, 1000).transition_out = transition(TransitionType::Dissolve, 20);
    // B starts at its media's first frame and has 8 frames of tail.
    track.add("b", 100, 100, 0, 108).transition_out = transition(TransitionType::Dissolve, 30);
    track.add("c", 200, 100, 100, 1000);
    ASSERT_TRUE(track.compile());
    expect_parts(padded_timeline(track.spec(1)), {{0.0, 0, 0, 10}, {1.0, 10, 0, 108}, {0.0, 118, 107, 7}},
                 "/media/b.mov");
}

TEST(CompileTrackTransitions, SyntheticStillSourcesAreNeverFrozen) {
    TrackFixture track;
    track.add("a", 0, 100, 0, 100).transition_out = transition(TransitionType::Dissolve, 20);
    track.add("b", 100, 100, 0, 100);
    track.spec(0).source = tl::clip_source::Color{"#ff0000"};
    track.spec(1).source = tl::clip_source::StillImage{"/media/b.png"};
    ASSERT_TRUE(track.compile());
    EXPECT_TRUE(track.spec(0).source.is<tl::clip_source::Color>());
    EXPECT_TRUE(track.spec(1).source.is<tl::clip_source::StillImage>());
    EXPECT_EQ(track.spec(0).duration, 110u);
    EXPECT_EQ(track.spec(1).timeline_start, 90u);
}

TEST(CompileTrackTransitions, ATimeWarpedIncomingClipWidensItsClockInsteadOfFreezing) {
    TrackFixture track;
    track.add("a", 0, 100, 100, 1000).transition_out = transition(TransitionType::Dissolve, 20);
    track.add("b", 100, 100, 2, 1000);
    track.spec(1).playback_rate = 0.5;  // plays from source frame 1
    ASSERT_TRUE(track.compile());
    const tl::ClipSpec& b = track.spec(1);
    EXPECT_TRUE(b.source.is<tl::clip_source::MediaFile>());
    EXPECT_EQ(b.timeline_start, 90u);
    EXPECT_EQ(b.duration, 110u);
    ASSERT_TRUE(b.speed_curve);
    // Starts clamped at frame 0, holds it until its own positions arrive.
    EXPECT_EQ(b.source_in, 0u);
    EXPECT_EQ(b.speed_curve->points.front(), (tl::AutomationPoint{0, 0.0, 0}));
    EXPECT_EQ(b.speed_curve->points[1].value, 0.5);
}

// ---- Audio -------------------------------------------------------------------

TEST(CompileTrackTransitions, AudioCrossfadeBetweenWholeSourcesDipsThroughSilence) {
    TrackFixture track(tl::TrackKind::AudioOnly);
    track.add("a", 0, 100, 0, 100).audio_crossfade_out = crossfade(31, CrossfadeCurve::EqualPower);
    track.add("b", 100, 100, 0, 100);
    auto transitions = track.compile();
    ASSERT_TRUE(transitions) << transitions.error().message();
    EXPECT_TRUE(transitions->empty());
    EXPECT_EQ(track.spec(0).audio_fades, (std::vector<tl::AudioFadeSpec>{{16, 1, 1}}));
    EXPECT_EQ(track.spec(1).audio_fades, (std::vector<tl::AudioFadeSpec>{{15, 1, 0}}));
    EXPECT_EQ(track.spec(0).duration, 100u);
    EXPECT_EQ(track.spec(1).timeline_start, 100u);
}

TEST(CompileTrackTransitions, AudioCrossfadesFitTheHandlesTheyHave) {
    struct Case {
        std::uint32_t b_source_in;  // the head handle
        std::uint32_t a_media;      // A ends at source 100: the tail handle is a_media - 100
        std::uint32_t before, after;
    };
    const Case cases[] = {
        {500, 1000, 15, 15},  // ample
        {5, 1000, 5, 25},     // short head: the rest after the cut
        {5, 110, 5, 10},      // both short: shorter than asked
        {500, 100, 30, 0},    // no tail: all before the cut
    };
    for (const Case& c : cases) {
        TrackFixture track(tl::TrackKind::AudioOnly);
        track.add("a", 0, 100, 0, c.a_media);
        track.add("b", 100, 100, c.b_source_in, 1000).audio_crossfade_in = crossfade(30, CrossfadeCurve::EqualGain);
        auto transitions = track.compile();
        ASSERT_TRUE(transitions) << transitions.error().message();
        ASSERT_EQ(transitions->size(), 1u) << c.b_source_in << " " << c.a_media;
        EXPECT_EQ((*transitions)[0].duration, c.before + c.after);
        EXPECT_EQ((*transitions)[0].audio_mode, tl::TransitionAudioMode::LinearMix);
        EXPECT_FALSE((*transitions)[0].video_kind);
        EXPECT_EQ(track.spec(0).duration, 100 + c.after);
        EXPECT_EQ(track.spec(1).timeline_start, 100 - c.before);
        EXPECT_EQ(track.spec(1).source_in, c.b_source_in - c.before);
        EXPECT_TRUE(track.spec(0).audio_fades.empty());
    }
}

TEST(CompileTrackTransitions, AudioCrossfadesAtOpenEdgesFadeToSilence) {
    TrackFixture track(tl::TrackKind::AudioOnly);
    types::clip::Clip& a = track.add("a", 0, 100, 0, 1000);
    a.audio_crossfade_in = crossfade(10, CrossfadeCurve::ExponentialFade);
    a.audio_crossfade_out = crossfade(20);
    ASSERT_TRUE(track.compile());
    EXPECT_EQ(track.spec(0).audio_fades, (std::vector<tl::AudioFadeSpec>{{10, 2, 0}, {20, 0, 1}}));

    TrackFixture too_long(tl::TrackKind::AudioOnly);
    too_long.add("a", 0, 30, 0, 1000).audio_crossfade_out = crossfade(31);
    auto refused = too_long.compile();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "MLT migration does not yet support audio transition-to-silence duration (" +
                                             too_long.editor(0).id.to_string() + ")");
}

TEST(CompileTrackTransitions, AudioTracksIgnorePictureTransitionsAndVideoTracksIgnoreCrossfades) {
    TrackFixture audio(tl::TrackKind::AudioOnly);
    audio.add("a", 0, 100, 100, 1000).transition_out = transition(TransitionType::Wipe, 10);
    audio.add("b", 100, 100, 100, 1000);
    auto audio_result = audio.compile();
    ASSERT_TRUE(audio_result) << audio_result.error().message();
    EXPECT_TRUE(audio_result->empty());

    TrackFixture video;
    video.add("a", 0, 100, 100, 1000).audio_crossfade_out = crossfade(10);
    video.add("b", 100, 100, 100, 1000);
    auto video_result = video.compile();
    ASSERT_TRUE(video_result) << video_result.error().message();
    EXPECT_TRUE(video_result->empty());
    EXPECT_TRUE(video.spec(0).audio_fades.empty());
}

// ---- The graph builder's view ----------------------------------------------

TEST(CompileTrackTransitions, CompiledTracksPassTheGraphBuildersChecks) {
    struct Case {
        const char* name;
        tl::TrackKind kind;
        std::function<void(TrackFixture&)> setup;
        std::size_t transitions;
    };
    const std::vector<Case> cases = {
        {"freezes at both ends with mixed alignments", tl::TrackKind::VideoOnly,
         [](TrackFixture& t) {
             t.add("a", 0, 100, 0, 100).transition_out = transition(TransitionType::Dissolve, 20, TransitionAlign::End);
             t.add("b", 100, 100, 0, 100).transition_out = transition(TransitionType::Push, 30, TransitionAlign::Start);
             t.add("c", 200, 100, 0, 100).transition_out = transition(TransitionType::IrisOpen, 25);
             t.add("d", 300, 100, 0, 100).transition_out = transition(TransitionType::Fade, 10);
             t.spec(1).opacity = 0.5;
             t.spec(1).opacity_curve = tl::AutomationCurve{{{0, 0.5, 1}, {50, 1.0, 0}, {100, 0.2, 1}}};
         },
         3},
        {"time-warped clips on both sides", tl::TrackKind::VideoOnly,
         [](TrackFixture& t) {
             t.add("a", 0, 100, 40, 100).transition_out = transition(TransitionType::Dissolve, 40);
             t.add("b", 100, 100, 1, 300).transition_out = transition(TransitionType::Dissolve, 40);
             t.add("c", 200, 100, 0, 100);
             t.spec(0).playback_rate = 2.0;   // reads 80..280 of 100 frames: clamped
             t.spec(1).playback_rate = -0.5;  // reversed, slow
             t.spec(2).playback_rate = 0.0;   // a freeze frame
         },
         2},
        {"a ramp widened into its neighbour", tl::TrackKind::VideoOnly,
         [](TrackFixture& t) {
             t.add("a", 0, 100, 10, 200).transition_out = transition(TransitionType::Dissolve, 30);
             t.add("b", 100, 100, 0, 500);
             t.spec(0).speed_curve = tl::AutomationCurve{{{0, 1.0, 1}, {50, 1.8, 0}, {80, 0.4, 1}}};
         },
         1},
        {"audio crossfades, dips and silence", tl::TrackKind::AudioOnly,
         [](TrackFixture& t) {
             t.add("a", 0, 100, 0, 100).audio_crossfade_out = crossfade(30);
             t.add("b", 100, 100, 0, 120).audio_crossfade_out = crossfade(30, CrossfadeCurve::EqualPower);
             t.add("c", 200, 100, 10, 1000).audio_crossfade_out = crossfade(20);
             t.editor(0).audio_crossfade_in = crossfade(10);
         },
         1},
    };
    for (const Case& c : cases) {
        TrackFixture track(c.kind);
        c.setup(track);
        auto transitions = track.compile();
        ASSERT_TRUE(transitions) << c.name << ": " << transitions.error().message();
        EXPECT_EQ(transitions->size(), c.transitions) << c.name;
        const tl::TimelineSpec timeline = track.timeline(*transitions);
        auto checked = timeline.validate();
        EXPECT_TRUE(checked) << c.name << ": " << checked.error().message();
        // Padded sources are checked when their own graph compiles.
        for (const tl::ClipSpec& clip : timeline.tracks[0].clips) {
            if (const auto* nested = clip.source.as<tl::clip_source::Nested>()) {
                auto inner = nested->timeline->validate();
                EXPECT_TRUE(inner) << c.name << ": " << inner.error().message();
            }
        }
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
