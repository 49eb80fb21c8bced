#include "state/editor/trim_ops.hpp"

#include <gtest/gtest.h>

#include "edit_fixture.hpp"

namespace tavik::state::editor::clip_fixture {
namespace {

using types::TrackType;

// V1 (uid 1): media 10 at 0-10 s, media 11 at 10-12 s, media 12 at 14-15 s.
// V2 (uid 2): text 20 at 0-5 s, text 21 at 4-8 s.
// V3 (uid 3): media 30 at 0-4 s.
types::Sequence trim_sequence() {
    return sequence({
        track(1, TrackType::Video,
              {media(10, 1, sec(0), sec(10), sec(100)), media(11, 1, sec(10), sec(12), sec(50)),
               media(12, 1, sec(14), sec(15))}),
        track(2, TrackType::Video, {text(20, 2, sec(0), sec(5)), text(21, 2, sec(4), sec(8))}),
        track(3, TrackType::Video, {media(30, 3, sec(0), sec(4))}),
    });
}

struct Refusal {
    const char* name;
    EditCommand command;
    std::string message;
};

TEST(TrimOps, RefusalsNameTheProblemAndChangeNothing) {
    const Refusal cases[] = {
        {"start onto the end", edit::TrimClipStart{uid(11), sec(12), sec(52)},
         "trim_start_after_end: New timeline_in must be before timeline_out"},
        {"end onto the start", edit::TrimClipEnd{uid(11), sec(10), sec(50)},
         "trim_end_before_start: New timeline_out must be after timeline_in"},
        {"end 2 ms into the next clip", edit::TrimClipEnd{uid(11), ms(14002), sec(54)},
         "trim_overlap: Trimmed clip would overlap an existing clip"},
        {"start back over the previous clip", edit::TrimClipStart{uid(11), sec(9), sec(49)},
         "trim_overlap: Trimmed clip would overlap an existing clip"},
        {"trim of an unknown clip", edit::TrimClipEnd{uid(77), sec(1), sec(1)},
         "Clip not found: " + uid(77).to_string()},
        {"ripple start collapses", edit::RippleTrimClipStart{uid(11), sec(2)},
         "Ripple trim would collapse clip to zero duration"},
        {"ripple start before zero", edit::RippleTrimClipStart{uid(10), sec(-1)},
         "Ripple trim would move clip before timeline start"},
        {"ripple end collapses", edit::RippleTrimClipEnd{uid(11), sec(-2)},
         "Ripple trim would collapse clip to zero duration"},
        {"roll: left unknown", edit::RollingTrim{uid(77), uid(11), sec(1)},
         "Left clip not found: " + uid(77).to_string()},
        {"roll: right unknown", edit::RollingTrim{uid(10), uid(77), sec(1)},
         "Right clip not found: " + uid(77).to_string()},
        {"roll across tracks", edit::RollingTrim{uid(30), uid(11), sec(1)},
         "Rolling trim requires clips on the same track"},
        {"roll of clips 2 s apart", edit::RollingTrim{uid(11), uid(12), sec(1)},
         "Rolling trim requires adjacent clips"},
        {"roll collapses the left clip", edit::RollingTrim{uid(10), uid(11), sec(-10)},
         "Rolling trim would collapse left clip"},
        {"roll collapses the right clip", edit::RollingTrim{uid(10), uid(11), sec(2)},
         "Rolling trim would collapse right clip"},
        {"slip of a text clip", edit::SlipClip{uid(20), sec(1)}, "Slip is only supported for media clips"},
        {"slide before zero", edit::SlideClip{uid(11), sec(-11)},
         "Slide would move clip before timeline start"},
        {"slide eats the next clip", edit::SlideClip{uid(11), sec(3)}, "Slide would collapse next clip"},
        {"slide eats the previous clip", edit::SlideClip{uid(11), sec(-10)},
         "Slide would collapse previous clip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = trim_sequence();
        expect_refused(s, c.command, c.message);
    }
}

TEST(TrimOps, RippleTrimStartReportsTheCollapseBeforeTheTimelineStart) {
    // A clip lying before zero (as a peer may send it) trimmed past its end
    // to a point still below zero breaks both rules.
    auto s = sequence({track(1, TrackType::Video, {media(1, 1, sec(-3), sec(-2))})});
    expect_refused(s, edit::RippleTrimClipStart{uid(1), ms(1500)}, "Ripple trim would collapse clip to zero duration");
}

TEST(TrimOps, OtherKindsAreAnInternalError) {
    auto s = trim_sequence();
    auto r = dispatch_trim(s, EditCommand{edit::SplitClip{uid(10), sec(1)}});
    ASSERT_FALSE(r.has_value());
    const auto* internal = r.error().as<error_kind::Internal>();
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->text, "unexpected command in dispatch_trim");
}

TEST(TrimOps, PlainTrimsMoveOneEdgeAndTakeTheSourcePointFromTheCommand) {
    auto s = trim_sequence();
    // Lengthening to end exactly where the next clip starts fits.
    expect_round_trip(s, edit::TrimClipEnd{uid(11), sec(14), sec(53)});
    EXPECT_EQ(media_at(s, 0, 1).timeline_out, sec(14));
    EXPECT_EQ(media_at(s, 0, 1).source_out, sec(53));

    expect_round_trip(s, edit::TrimClipStart{uid(12), ms(14500), sec(7)});
    EXPECT_EQ(media_at(s, 0, 2).timeline_in, ms(14500));
    EXPECT_EQ(media_at(s, 0, 2).source_in, sec(7));

    // Text clips may be trimmed over each other; their inverse carries 0 as
    // the source point.
    auto inverse = expect_round_trip(s, edit::TrimClipStart{uid(21), sec(1), sec(9)});
    EXPECT_EQ(clip_at(s, 1, 1).timeline_in(), sec(1));
    ASSERT_EQ(inverse.size(), 1u);
    const auto& back = std::get<edit::TrimClipStart>(inverse[0]);
    EXPECT_EQ(back.new_timeline_in, sec(4));
    EXPECT_EQ(back.new_source_in, Time{});
}

TEST(TrimOps, RippleTrimStartKeepsThePlaceAndPullsTheFollowers) {
    auto s = sequence({track(1, TrackType::Video,
                             {media(1, 1, sec(10), sec(20), sec(3)), media(2, 1, sec(20), sec(25)),
                              media(3, 1, sec(5), sec(8))})});
    sort_clips(s.tracks[0].clips);
    auto inverse = expect_round_trip(s, edit::RippleTrimClipStart{uid(1), sec(1)});
    const auto& clips = s.tracks[0].clips;
    EXPECT_EQ(clips[0].id(), uid(3));
    EXPECT_EQ(clips[0].timeline_in(), sec(5)) << "an earlier clip stays";
    EXPECT_EQ(media_at(s, 0, 1).timeline_in, sec(10));
    EXPECT_EQ(media_at(s, 0, 1).timeline_out, sec(19));
    EXPECT_EQ(media_at(s, 0, 1).source_in, sec(4));
    EXPECT_EQ(clips[2].timeline_in(), sec(19));
    ASSERT_EQ(inverse.size(), 1u);
    EXPECT_EQ(std::get<edit::RippleTrimClipStart>(inverse[0]).delta, sec(-1));
}

TEST(TrimOps, RippleTrimEndPullsAClipStartingAtTheOldEnd) {
    auto s = sequence({track(1, TrackType::Video,
                             {media(1, 1, sec(0), sec(10)), media(2, 1, sec(10), sec(12)),
                              media(3, 1, sec(15), sec(16))})});
    expect_round_trip(s, edit::RippleTrimClipEnd{uid(1), sec(-2)});
    EXPECT_EQ(media_at(s, 0, 0).timeline_out, sec(8));
    EXPECT_EQ(media_at(s, 0, 0).source_out, sec(8));
    EXPECT_EQ(clip_at(s, 0, 1).timeline_in(), sec(8));
    EXPECT_EQ(clip_at(s, 0, 2).timeline_in(), sec(13));
}

TEST(TrimOps, RollingTrimToleratesHalfAMillisecondAndScalesStaticSpeed) {
    auto left = media(1, 1, sec(0), sec(4), sec(10));
    left.speed = types::Static<double>{2.0};
    left.source_out = sec(18);
    auto s = sequence({track(1, TrackType::Video, {left, media(2, 1, ms(4000) + Time::from_rational(1, 2000), sec(8), sec(30))})});
    auto inverse = expect_round_trip(s, edit::RollingTrim{uid(1), uid(2), ms(500)});
    EXPECT_EQ(media_at(s, 0, 0).timeline_out, ms(4500));
    EXPECT_EQ(media_at(s, 0, 0).source_out, sec(19)) << "speed 2 consumes twice the timeline amount";
    EXPECT_EQ(media_at(s, 0, 1).source_in, ms(30500));
    ASSERT_EQ(inverse.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<edit::RemoveClips>(inverse[0]));
    EXPECT_TRUE(std::holds_alternative<edit::RestoreClips>(inverse[1]));
}

TEST(TrimOps, RollingTrimOverKeyframedSpeedSumsFramesAndRewindowsTheRamp) {
    // Speed ramps linearly 1 + t/2 (1 at 0 s, 5 at 8 s). Rolling the end
    // from 4 s to 5 s at 25 fps sums the start-of-frame speeds of frames
    // 100..124: (25 + (100 + … + 124) / 50) / 25 = 81/25 s of source.
    auto left = media(1, 1, sec(0), sec(4), sec(10));
    left.speed = types::Animated<double>{{{sec(0), 1.0, types::easing::Linear{}},
                                          {sec(8), 5.0, types::easing::Linear{}}}};
    auto s = sequence({track(1, TrackType::Video, {left, media(2, 1, sec(4), sec(8), sec(30))})}, 25);
    expect_round_trip(s, edit::RollingTrim{uid(1), uid(2), sec(1)});
    const auto& l = media_at(s, 0, 0);
    EXPECT_EQ(l.timeline_out, sec(5));
    EXPECT_EQ(l.source_out, sec(14) + Time::from_rational(81, 25));
    // The ramp is cut to the new 5 s and its straight run keeps its ends.
    const auto* ramp = std::get_if<types::Animated<double>>(&l.speed);
    ASSERT_NE(ramp, nullptr);
    ASSERT_EQ(ramp->keyframes.size(), 2u);
    EXPECT_EQ(ramp->keyframes[0].time, sec(0));
    EXPECT_DOUBLE_EQ(ramp->keyframes[0].value, 1.0);
    EXPECT_EQ(ramp->keyframes[1].time, sec(5));
    EXPECT_DOUBLE_EQ(ramp->keyframes[1].value, 3.5);
    EXPECT_EQ(media_at(s, 0, 1).timeline_in, sec(5));
    EXPECT_EQ(media_at(s, 0, 1).source_in, sec(31));
}

TEST(TrimOps, RollingTrimOfOtherKindsMovesTheEdgeOnly) {
    auto s = sequence({track(1, TrackType::Video, {text(1, 1, sec(0), sec(2)), text(2, 1, sec(2), sec(6))})});
    expect_round_trip(s, edit::RollingTrim{uid(1), uid(2), sec(1)});
    EXPECT_EQ(clip_at(s, 0, 0).timeline_out(), sec(3));
    EXPECT_EQ(clip_at(s, 0, 1).timeline_in(), sec(3));
}

TEST(TrimOps, SlipMovesTheSourceWindowOnly) {
    auto s = trim_sequence();
    expect_round_trip(s, edit::SlipClip{uid(11), ms(-1500)});
    EXPECT_EQ(media_at(s, 0, 1).timeline_in, sec(10));
    EXPECT_EQ(media_at(s, 0, 1).source_in, ms(48500));
    EXPECT_EQ(media_at(s, 0, 1).source_out, ms(50500));
}

TEST(TrimOps, SlideGivesAndTakesTimeFromTheNeighbours) {
    // 1: 0-10 s, 2: 10-12 s (the slid clip), 3: 12-13 s at speed 2.
    auto next = media(3, 1, sec(12), sec(13), sec(40));
    next.speed = types::Static<double>{2.0};
    auto s = sequence({track(1, TrackType::Video, {media(1, 1, sec(0), sec(10)), media(2, 1, sec(10), sec(12), sec(7)), next})});
    {
        auto copy = s;
        expect_refused(copy, edit::SlideClip{uid(2), sec(1)}, "Slide would collapse next clip");
    }
    expect_round_trip(s, edit::SlideClip{uid(2), ms(500)});
    EXPECT_EQ(media_at(s, 0, 0).timeline_out, ms(10500));
    EXPECT_EQ(media_at(s, 0, 0).source_out, ms(10500));
    EXPECT_EQ(media_at(s, 0, 1).timeline_in, ms(10500));
    EXPECT_EQ(media_at(s, 0, 1).timeline_out, ms(12500));
    EXPECT_EQ(media_at(s, 0, 1).source_in, sec(7)) << "the slid clip keeps its source range";
    EXPECT_EQ(media_at(s, 0, 2).timeline_in, ms(12500));
    EXPECT_EQ(media_at(s, 0, 2).source_in, sec(41)) << "speed 2 shifts the source by twice the delta";
}

TEST(TrimOps, SlideWithoutAPreviousClipOnlyChecksTheTimelineStart) {
    auto s = sequence({track(1, TrackType::Video, {media(1, 1, sec(2), sec(4)), media(2, 1, sec(4), sec(6))})});
    expect_round_trip(s, edit::SlideClip{uid(1), sec(-2)});
    EXPECT_EQ(clip_at(s, 0, 0).timeline_in(), sec(0));
    EXPECT_EQ(clip_at(s, 0, 1).timeline_in(), sec(2));
}

TEST(TrimOps, SlideRefusesToTurnANeighbourAcrossAGapInsideOut) {
    // The neighbours are the nearest clips even across a gap; a delta that
    // clears the slid clip's own check but would move the neighbour's edge
    // past its other edge is refused.
    auto s = sequence({track(1, TrackType::Video,
                             {media(1, 1, sec(0), sec(1)), media(2, 1, sec(5), sec(6)), media(3, 1, sec(10), sec(11))})});
    expect_refused(s, edit::SlideClip{uid(2), ms(-4500)}, "Slide would collapse previous clip");
    expect_refused(s, edit::SlideClip{uid(2), ms(4500)}, "Slide would collapse next clip");
    // Within the neighbours' lengths the slide works across the gaps.
    expect_round_trip(s, edit::SlideClip{uid(2), ms(500)});
    EXPECT_EQ(clip_at(s, 0, 0).timeline_out(), ms(1500));
    EXPECT_EQ(clip_at(s, 0, 2).timeline_in(), ms(10500));
}

}  // namespace
}  // namespace tavik::state::editor::clip_fixture
