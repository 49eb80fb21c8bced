// Keyframe edits of track volume and pan: the 1 ms match, the tick grid,
// static curves turned into keyframes and back, and refusals that leave the
// curve as it was.

#include "state/editor/track_audio_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavik::state::editor::track_audio_ops {
namespace {

using types::AnimatableValue;
using types::Animated;
using types::Keyframe;
using types::Static;
using types::Time;

const utils::Uuid kTrack = *utils::Uuid::parse("6f1c2a44-1b7e-4c55-9d0e-2f8a9b3c4d11");

Keyframe<double> key(Time t, double v) { return {t, v, types::easing::Linear{}}; }
Time secs(std::int64_t n, std::uint32_t d = 1) { return Time::from_rational(n, d); }

std::vector<types::Track> tracks_with(AnimatableValue<double> volume, AnimatableValue<double> pan) {
    types::Track track;
    track.id = kTrack;
    track.name = "A1";
    track.track_type = types::TrackType::Audio;
    track.volume = std::move(volume);
    track.pan = std::move(pan);
    return {track};
}

std::string reason(const TavikError& error) {
    const auto* rejected = error.as<error_kind::EditRejected>();
    return rejected ? rejected->reason : "not EditRejected: " + error.to_string();
}

TEST(TrackAudioKeyframeTime, RoundsToTicksHalvesAwayFromZeroAndReduces) {
    struct Case {
        double secs;
        Time expected;
    };
    // Expected values: fractions.Fraction(round_half_away(secs * 300300), 300300).
    const std::vector<Case> cases{
        {1.0 / 3.0, secs(1, 3)},
        {2.0, secs(2)},
        {-1.0 / 3.0, secs(-1, 3)},
        {0.1, secs(1, 10)},
        {0.000001, Time{}},                       // 0.3003 ticks
        {1.0 / 17.0, secs(17665, 300300)},       // 17664.705… ticks
        {0.0000001, Time{}},                      // 0.03 ticks
        {-0.0000001, Time{}},
        {2.5 / 300300.0, secs(3, 300300)},        // half a tick away from zero
        {-2.5 / 300300.0, secs(-3, 300300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secs);
        const auto t = time_from_secs(c.secs);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(*t, c.expected);
    }
}

TEST(TrackAudioKeyframeTime, RefusesTimesWithoutATickCount) {
    for (const double secs : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e300, -1e300, 4e13}) {
        EXPECT_FALSE(time_from_secs(secs).has_value()) << secs;
    }
    EXPECT_TRUE(time_from_secs(3e13).has_value());
}

TEST(TrackAudioKeyframes, UpsertCases) {
    struct Case {
        const char* name;
        AnimatableValue<double> before;
        double at;
        double value;
        std::vector<Keyframe<double>> after;
    };
    const std::vector<Case> cases{
        {"static value is dropped, not kept as a key", Static<double>{0.5}, 2.0, 0.8, {key(secs(2), 0.8)}},
        {"within half a millisecond replaces the value",
         Animated<double>{{key(secs(2), 0.3)}}, 2.0005, 0.9, {key(secs(2), 0.9)}},
        {"exactly at the tolerance still matches",
         Animated<double>{{key(secs(2), 0.3)}}, 2.001, 0.9, {key(secs(2), 0.9)}},
        {"two milliseconds away adds a key after it",
         Animated<double>{{key(secs(2), 0.3)}}, 2.002, 0.9, {key(secs(2), 0.3), key(secs(601201, 300300), 0.9)}},
        {"a new key is sorted into place",
         Animated<double>{{key(secs(1), 0.1), key(secs(3), 0.3)}}, 2.0, 0.2,
         {key(secs(1), 0.1), key(secs(2), 0.2), key(secs(3), 0.3)}},
        {"a third of a second lands on the reduced tick", Animated<double>{}, 1.0 / 3.0, 0.4, {key(secs(1, 3), 0.4)}},
        {"of several matching keys the first in list order is taken",
         Animated<double>{{key(secs(10008, 10000), 0.1), key(secs(1), 0.2)}}, 1.0003, 0.7,
         {key(secs(10008, 10000), 0.7), key(secs(1), 0.2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto curve : {Curve::Volume, Curve::Pan}) {
            auto tracks = curve == Curve::Volume ? tracks_with(c.before, Static<double>{0.25})
                                                 : tracks_with(Static<double>{0.25}, c.before);
            const auto previous = upsert_kf(tracks, kTrack, curve, c.at, c.value);
            ASSERT_TRUE(previous.has_value()) << reason(previous.error());
            EXPECT_EQ(*previous, c.before);
            const auto& changed = curve == Curve::Volume ? tracks[0].volume : tracks[0].pan;
            const auto& other = curve == Curve::Volume ? tracks[0].pan : tracks[0].volume;
            EXPECT_EQ(changed, AnimatableValue<double>{Animated<double>{c.after}});
            EXPECT_EQ(other, AnimatableValue<double>{Static<double>{0.25}});
        }
    }
}

TEST(TrackAudioKeyframes, UpsertKeepsTheEasingOfAMatchedKey) {
    auto tracks = tracks_with(Animated<double>{{{secs(1), 0.5, types::easing::Hold{}}}}, Static<double>{});
    ASSERT_TRUE(upsert_kf(tracks, kTrack, Curve::Volume, 1.0, 0.6).has_value());
    EXPECT_EQ(tracks[0].volume,
              (AnimatableValue<double>{Animated<double>{{{secs(1), 0.6, types::easing::Hold{}}}}}));
}

TEST(TrackAudioKeyframes, RemoveEmptiesToTheCurveDefault) {
    auto tracks = tracks_with(Animated<double>{{key(secs(1), 0.5)}}, Animated<double>{{key(secs(1), -0.5)}});
    ASSERT_TRUE(remove_nearest_kf(tracks, kTrack, Curve::Pan, 1.0009).has_value());
    EXPECT_EQ(tracks[0].pan, AnimatableValue<double>{Static<double>{0.0}});
    ASSERT_TRUE(remove_nearest_kf(tracks, kTrack, Curve::Volume, 0.9991).has_value());
    EXPECT_EQ(tracks[0].volume, AnimatableValue<double>{Static<double>{1.0}});
}

TEST(TrackAudioKeyframes, RemoveTakesOnlyTheFirstMatch) {
    const AnimatableValue<double> before = Animated<double>{{key(secs(1), 0.1), key(secs(2), 0.2), key(secs(3), 0.3)}};
    auto tracks = tracks_with(before, Static<double>{});
    const auto previous = remove_nearest_kf(tracks, kTrack, Curve::Volume, 2.0);
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(*previous, before);
    EXPECT_EQ(tracks[0].volume,
              (AnimatableValue<double>{Animated<double>{{key(secs(1), 0.1), key(secs(3), 0.3)}}}));
}

TEST(TrackAudioKeyframes, MoveSortsAndKeepsEasing) {
    auto tracks = tracks_with(Animated<double>{{{secs(1), 0.1, types::easing::EaseIn{}}, key(secs(2), 0.2)}},
                              Static<double>{});
    ASSERT_TRUE(move_kf(tracks, kTrack, Curve::Volume, 1.0, 3.0, 0.9).has_value());
    EXPECT_EQ(tracks[0].volume, (AnimatableValue<double>{Animated<double>{
                                    {key(secs(2), 0.2), {secs(3), 0.9, types::easing::EaseIn{}}}}}));
}

TEST(TrackAudioKeyframes, MoveOntoAnOccupiedTimeKeepsBothInListOrder) {
    // The sort is stable: the moved key stays before or after the one
    // already there as it stood in the list.
    auto tracks = tracks_with(Animated<double>{{key(secs(1), 0.1), key(secs(2), 0.2)}}, Static<double>{});
    ASSERT_TRUE(move_kf(tracks, kTrack, Curve::Volume, 1.0, 2.0, 0.9).has_value());
    EXPECT_EQ(tracks[0].volume,
              (AnimatableValue<double>{Animated<double>{{key(secs(2), 0.9), key(secs(2), 0.2)}}}));
    ASSERT_TRUE(move_kf(tracks, kTrack, Curve::Volume, 2.0, 2.0, 0.5).has_value());
    EXPECT_EQ(tracks[0].volume,
              (AnimatableValue<double>{Animated<double>{{key(secs(2), 0.5), key(secs(2), 0.2)}}}));
}

TEST(TrackAudioKeyframes, RefusalsLeaveTheCurve) {
    struct Case {
        const char* name;
        AnimatableValue<double> curve;
        int op;  // 0 upsert, 1 remove, 2 move
        double from;
        double to;
        std::string message;
    };
    const AnimatableValue<double> keyed = Animated<double>{{key(secs(499, 100), 0.1), key(secs(6), 0.2)}};
    const std::vector<Case> cases{
        {"remove on a static curve", Static<double>{0.5}, 1, 0, 0, "Track curve has no keyframes"},
        {"move on a static curve", Static<double>{0.5}, 2, 0, 1, "Track curve has no keyframes"},
        {"remove 10 ms away", keyed, 1, 5.0, 0, "No keyframe near the requested time"},
        {"remove just past the tolerance", keyed, 1, 6.0011, 0, "No keyframe near the requested time"},
        {"move from an empty spot", keyed, 2, 5.0, 7.0, "No keyframe at the source time"},
        {"upsert at a time without ticks", Static<double>{0.5}, 0, 1e300, 0, "Keyframe time is out of range"},
        {"move to a time without ticks", keyed, 2, 6.0, std::numeric_limits<double>::infinity(),
         "Keyframe time is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tracks = tracks_with(c.curve, c.curve);
        const auto before = tracks;
        for (const auto curve : {Curve::Volume, Curve::Pan}) {
            const auto result = c.op == 0   ? upsert_kf(tracks, kTrack, curve, c.from, 0.5)
                                : c.op == 1 ? remove_nearest_kf(tracks, kTrack, curve, c.from)
                                            : move_kf(tracks, kTrack, curve, c.from, c.to, 0.5);
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(reason(result.error()), c.message);
            EXPECT_EQ(tracks, before);
        }
    }
}

TEST(TrackAudioKeyframes, UnknownTrackIsRefusedWithoutAnId) {
    auto tracks = tracks_with(Static<double>{1.0}, Static<double>{0.0});
    const auto other = *utils::Uuid::parse("00000000-0000-4000-8000-000000000001");
    for (const auto& result : {upsert_kf(tracks, other, Curve::Volume, 1, 1),
                               remove_nearest_kf(tracks, other, Curve::Pan, 1),
                               move_kf(tracks, other, Curve::Volume, 1, 2, 1)}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(reason(result.error()), "Track not found");
    }
}

}  // namespace
}  // namespace tavik::state::editor::track_audio_ops
