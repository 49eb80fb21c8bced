// The track commands: naming and renumbering, removal rules, clamps, gap
// closing, empty-track removal, and the two properties every edit keeps: its
// inverse list restores the sequence byte for byte, and a refusal changes
// nothing.

#include "state/editor/track_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "state/editor/clip_lookup.hpp"
#include "state/editor/ripple_insert.hpp"
#include "state/editor/sequence_ops.hpp"

namespace tavik::state::editor {
namespace {

namespace ed = commands::edit;
using types::AnimatableValue;
using types::Animated;
using types::Keyframe;
using types::Sequence;
using types::Static;
using types::Time;
using types::Track;
using types::TrackType;
using types::clip::ClipItem;

utils::Uuid id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *utils::Uuid::parse(text);
}

Time secs(std::int64_t n, std::uint32_t d = 1) { return Time::from_rational(n, d); }

ClipItem media(int clip, int track, Time in, Time out) {
    types::clip::Clip c;
    c.id = id(clip);
    c.track_id = id(track);
    c.media_ref = id(9000 + clip);
    c.timeline_in = in;
    c.timeline_out = out;
    c.source_in = Time{};
    c.source_out = out - in;
    c.speed = Static<double>{1.0};
    return ClipItem{std::move(c)};
}

Track track(int n, TrackType type, std::string name, std::vector<ClipItem> clips = {}) {
    Track t;
    t.id = id(n);
    t.name = std::move(name);
    t.track_type = type;
    t.height = type == TrackType::Video ? 60 : 40;
    t.clips = std::move(clips);
    return t;
}

Sequence sequence(std::vector<Track> tracks) {
    Sequence s;
    s.id = id(1);
    s.name = "Sequence 1";
    s.width = 1920;
    s.height = 1080;
    s.fps = 25;
    s.sample_rate = 48000;
    s.tracks = std::move(tracks);
    return s;
}

std::string text(const Sequence& s) {
    auto t = json::to_text(s);
    EXPECT_TRUE(t.has_value());
    return t ? *t : std::string();
}

std::vector<std::string> names(const Sequence& s) {
    std::vector<std::string> out;
    for (const auto& t : s.tracks) out.push_back(t.name);
    return out;
}

std::string reason(const TavikError& error) {
    const auto* rejected = error.as<error_kind::EditRejected>();
    return rejected ? rejected->reason : "not EditRejected: " + error.to_string();
}

// The clip family is not part of this handler. Gap closing answers with
// same-track moves (which keep a clip's length exactly) and ripple shifts.
void move_clip(Sequence& s, const ed::MoveClip& move) {
    const auto at = find_clip(s, move.clip_id);
    ASSERT_TRUE(at.has_value());
    ASSERT_EQ(s.tracks[at->track].id, move.target_track_id);
    auto& clip = s.tracks[at->track].clips[at->clip];
    const auto length = clip.timeline_out() - clip.timeline_in();
    clip.set_timeline_in(move.target_timeline_in);
    clip.set_timeline_out(move.target_timeline_in + length);
    sort_clips(s.tracks[at->track].clips);
}

void apply_inverse(Sequence& s, const InverseList& inverse) {
    for (const auto& command : inverse) {
        if (const auto* move = std::get_if<ed::MoveClip>(&command)) {
            move_clip(s, *move);
            continue;
        }
        if (const auto* shift = std::get_if<ed::RippleShift>(&command)) {
            const auto result = apply_ripple_shift(s.tracks, shift->track_id, shift->at, shift->delta);
            ASSERT_TRUE(result.has_value()) << reason(result.error());
            continue;
        }
        const auto result = dispatch_track(s, command);
        ASSERT_TRUE(result.has_value()) << reason(result.error());
    }
}

// Applies `command`, expects success, and checks that its inverse list
// brings a copy of the result back to the start.
InverseList apply_and_check_inverse(Sequence& s, const EditCommand& command) {
    const auto before = text(s);
    auto inverse = dispatch_track(s, command);
    EXPECT_TRUE(inverse.has_value()) << reason(inverse.error());
    if (!inverse) return {};
    Sequence undone = s;
    apply_inverse(undone, *inverse);
    EXPECT_EQ(text(undone), before);
    return *inverse;
}

void expect_track_refused(Sequence& s, const EditCommand& command, const std::string& message) {
    const auto before = text(s);
    const auto result = dispatch_track(s, command);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(reason(result.error()), message);
    EXPECT_EQ(text(s), before);
}

Sequence basic() {
    return sequence({track(10, TrackType::Video, "V1"), track(20, TrackType::Audio, "A1")});
}

// ---- adding, removing and renumbering -------------------------------------

TEST(TrackCommands, AddTrackNamesByCountThenRenumbers) {
    struct Case {
        const char* name;
        TrackType type;
        std::optional<std::size_t> index;
        std::vector<std::string> after;
        std::size_t new_at;
    };
    const std::vector<Case> cases{
        {"audio first becomes A1, the old A1 A2", TrackType::Audio, 0, {"A1", "V1", "A2"}, 0},
        {"video appended", TrackType::Video, std::nullopt, {"V1", "A1", "V2"}, 2},
        {"index at the end", TrackType::Video, 2, {"V1", "A1", "V2"}, 2},
        {"index past the end appends", TrackType::Subtitle, 7, {"V1", "A1", "S1"}, 2},
        {"video between", TrackType::Video, 1, {"V1", "V2", "A1"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = basic();
        ed::AddTrack add{c.type, std::nullopt, id(77)};
        if (c.index) add.index = ed::Index{*c.index};
        const auto inverse = apply_and_check_inverse(s, add);
        EXPECT_EQ(names(s), c.after);
        ASSERT_EQ(inverse.size(), 1u);
        EXPECT_EQ(std::get<ed::RemoveTrack>(inverse[0]).track_id, id(77));
        EXPECT_EQ(s.tracks[c.new_at].id, id(77));
    }
}

TEST(TrackCommands, AddTrackBuildsANewLane) {
    for (const auto type : {TrackType::Video, TrackType::Audio, TrackType::Caption, TrackType::Subtitle}) {
        auto s = basic();
        s.tracks[0].volume = Static<double>{0.3};
        const auto result = dispatch_track(s, ed::AddTrack{type, std::nullopt, std::nullopt});
        ASSERT_TRUE(result.has_value());
        const auto& added = s.tracks.back();
        EXPECT_EQ(std::get<ed::RemoveTrack>(result->at(0)).track_id, added.id);
        EXPECT_EQ(added.id.to_string()[14], '4');  // a random (version 4) id
        Track expected;
        expected.id = added.id;
        expected.name = added.name;
        expected.track_type = type;
        expected.height = type == TrackType::Video ? 60 : 40;
        EXPECT_EQ(added, expected);
        EXPECT_TRUE(added.is_visible);
        EXPECT_EQ(added.volume, AnimatableValue<double>{Static<double>{1.0}});
        EXPECT_FALSE(added.sync_locked.has_value());
    }
}

TEST(TrackCommands, RenumberingTouchesOnlyAutomaticNames) {
    auto s = sequence({
        track(1, TrackType::Video, "V5"),
        track(2, TrackType::Video, "Dialogue"),
        track(3, TrackType::Video, "V10"),
        track(4, TrackType::Audio, "A07"),
        track(5, TrackType::Video, "V"),
        track(6, TrackType::Video, "A3"),
        track(7, TrackType::Caption, "C3"),
        track(8, TrackType::Subtitle, "S9"),
        track(9, TrackType::Audio, "a2"),
        track(11, TrackType::Audio, "A2 "),
        track(12, TrackType::Video, "V-1"),
        track(13, TrackType::Audio, "A99"),
        track(14, TrackType::Video, ""),
    });
    renumber_tracks(s);
    EXPECT_EQ(names(s), (std::vector<std::string>{"V1", "Dialogue", "V3", "A1", "V", "A3", "C1", "S1", "a2",
                                                  "A2 ", "V-1", "A4", ""}));
}

TEST(TrackCommands, RemoveTrackRules) {
    struct Case {
        const char* name;
        Sequence s;
        utils::Uuid target;
        std::string refusal;  // empty: removed
    };
    auto with_clip = basic();
    with_clip.tracks.push_back(track(30, TrackType::Video, "V2", {media(301, 30, secs(0), secs(1))}));
    const std::vector<Case> cases{
        {"the only video track", basic(), id(10), "Cannot remove the last video track"},
        {"the only audio track", basic(), id(20), "Cannot remove the last audio track"},
        {"the only caption track",
         sequence({track(10, TrackType::Video, "V1"), track(40, TrackType::Caption, "C1")}), id(40),
         "Cannot remove the last caption track"},
        {"a track with a clip", with_clip, id(30), "Cannot remove a track that contains clips"},
        {"an unknown track", basic(), id(99), "Track not found: 00000000-0000-4000-8000-000000000099"},
        {"the only subtitle track, empty",
         sequence({track(10, TrackType::Video, "V1"), track(50, TrackType::Subtitle, "S1")}), id(50), ""},
        {"one of two video tracks",
         sequence({track(10, TrackType::Video, "V1"), track(11, TrackType::Video, "V2"),
                   track(12, TrackType::Video, "V3")}),
         id(11), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = c.s;
        if (!c.refusal.empty()) {
            expect_track_refused(s, ed::RemoveTrack{c.target}, c.refusal);
            continue;
        }
        const auto inverse = apply_and_check_inverse(s, ed::RemoveTrack{c.target});
        EXPECT_FALSE(find_track(s, c.target).has_value());
        ASSERT_EQ(inverse.size(), 1u);
        const auto& restore = std::get<ed::RestoreTrack>(inverse[0]);
        EXPECT_EQ(*restore.track, c.s.tracks[*find_track(c.s, c.target)]);
        EXPECT_EQ(restore.index.value, *find_track(c.s, c.target));
    }
}

TEST(TrackCommands, RemovingRenumbersTheRest) {
    auto s = sequence({track(10, TrackType::Video, "V1"), track(11, TrackType::Video, "V2"),
                       track(12, TrackType::Video, "Titles"), track(13, TrackType::Video, "V4")});
    ASSERT_TRUE(dispatch_track(s, ed::RemoveTrack{id(11)}).has_value());
    EXPECT_EQ(names(s), (std::vector<std::string>{"V1", "Titles", "V3"}));
}

TEST(TrackCommands, RestoreTrackPastTheEndAppends) {
    auto s = basic();
    ed::RestoreTrack restore{track(30, TrackType::Video, "V9"), ed::Index{40}};
    const auto inverse = apply_and_check_inverse(s, restore);
    EXPECT_EQ(names(s), (std::vector<std::string>{"V1", "A1", "V2"}));
    EXPECT_EQ(std::get<ed::RemoveTrack>(inverse.at(0)).track_id, id(30));
}

TEST(TrackCommands, ATrackIdAlreadyInUseIsRefused) {
    auto s = basic();
    expect_track_refused(s, ed::AddTrack{TrackType::Audio, std::nullopt, id(10)},
                         "Track already exists: 00000000-0000-4000-8000-000000000010");
    expect_track_refused(s, ed::RestoreTrack{track(20, TrackType::Audio, "A1"), ed::Index{0}},
                         "Track already exists: 00000000-0000-4000-8000-000000000020");
}

// ---- settings ----------------------------------------------------------------

TEST(TrackCommands, VolumeAndPanClamp) {
    struct Case {
        const char* name;
        EditCommand command;
        double stored;
    };
    const std::vector<Case> cases{
        {"volume above the limit", ed::SetTrackVolume{id(20), 3.0}, 1.995},
        {"negative volume", ed::SetTrackVolume{id(20), -1.0}, 0.0},
        {"volume inside", ed::SetTrackVolume{id(20), 1.5}, 1.5},
        {"volume at the limit", ed::SetTrackVolume{id(20), 1.995}, 1.995},
        {"pan right of hard right", ed::SetTrackPan{id(20), 2.0}, 1.0},
        {"pan left of hard left", ed::SetTrackPan{id(20), -7.0}, -1.0},
        {"pan inside", ed::SetTrackPan{id(20), -0.25}, -0.25},
        {"master above the limit", ed::SetMasterVolume{2.5}, 1.995},
        {"negative master", ed::SetMasterVolume{-0.5}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = basic();
        s.tracks[1].volume = Animated<double>{{{secs(1), 0.5, types::easing::Linear{}}}};
        const auto inverse = apply_and_check_inverse(s, c.command);
        if (std::holds_alternative<ed::SetMasterVolume>(c.command)) {
            EXPECT_EQ(s.master_volume, c.stored);
        } else {
            const auto& curve = std::holds_alternative<ed::SetTrackVolume>(c.command) ? s.tracks[1].volume
                                                                                      : s.tracks[1].pan;
            EXPECT_EQ(curve, AnimatableValue<double>{Static<double>{c.stored}});
        }
    }
}

TEST(TrackCommands, AnimatedValuesAreStoredAsGiven) {
    auto s = basic();
    const AnimatableValue<double> loud = Animated<double>{{{secs(0), 4.0, types::easing::Linear{}},
                                                           {secs(2), -3.0, types::easing::Hold{}}}};
    apply_and_check_inverse(s, ed::SetTrackVolumeAnimated{id(20), loud});
    apply_and_check_inverse(s, ed::SetTrackPanAnimated{id(20), Static<double>{5.0}});
    EXPECT_EQ(s.tracks[1].volume, loud);
    EXPECT_EQ(s.tracks[1].pan, AnimatableValue<double>{Static<double>{5.0}});
}

TEST(TrackCommands, NamesAreTrimmedAndMayNotBeEmpty) {
    auto s = basic();
    expect_track_refused(s, ed::SetTrackName{id(20), "   "}, "Track name cannot be empty");
    expect_track_refused(s, ed::SetTrackName{id(20), ""}, "Track name cannot be empty");
    expect_track_refused(s, ed::SetTrackName{id(20), "\t\xC2\xA0\n"}, "Track name cannot be empty");
    apply_and_check_inverse(s, ed::SetTrackName{id(20), " Music "});
    EXPECT_EQ(s.tracks[1].name, "Music");
    apply_and_check_inverse(s, ed::SetTrackName{id(20), "\xE3\x80\x80Score\xC2\xA0"});
    EXPECT_EQ(s.tracks[1].name, "Score");
}

TEST(TrackCommands, HeightUndoDependsOnTheOverride) {
    auto s = basic();
    // Without an override the undo only clears it: the height stays.
    auto inverse = dispatch_track(s, ed::SetTrackHeight{id(10), 90});
    ASSERT_TRUE(inverse.has_value());
    ASSERT_EQ(inverse->size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ed::ResetTrackHeight>(inverse->at(0)));
    EXPECT_EQ(s.tracks[0].height, 90);
    EXPECT_EQ(s.tracks[0].height_override, 90);
    apply_inverse(s, *inverse);
    EXPECT_EQ(s.tracks[0].height, 90);
    EXPECT_FALSE(s.tracks[0].height_override.has_value());

    // With one the undo sets the previous height back.
    s.tracks[0].height = 70;
    s.tracks[0].height_override = 70;
    const auto set_back = apply_and_check_inverse(s, ed::SetTrackHeight{id(10), 120});
    ASSERT_EQ(set_back.size(), 1u);
    EXPECT_EQ(std::get<ed::SetTrackHeight>(set_back[0]).height, 70);

    // Resetting keeps the height; undone, the override returns.
    apply_and_check_inverse(s, ed::ResetTrackHeight{id(10)});
    EXPECT_EQ(s.tracks[0].height, 120);
    EXPECT_FALSE(s.tracks[0].height_override.has_value());
    const auto nothing = dispatch_track(s, ed::ResetTrackHeight{id(10)});
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->empty());
}

TEST(TrackCommands, MissingTracksAreRefusedWithOrWithoutTheId) {
    const auto missing = id(99);
    const std::string with_id = "Track not found: 00000000-0000-4000-8000-000000000099";
    struct Case {
        EditCommand command;
        std::string message;
    };
    const std::vector<Case> cases{
        {ed::RemoveTrack{missing}, with_id},
        {ed::SetTrackMuted{missing, true}, with_id},
        {ed::SetTrackVisible{missing, false}, with_id},
        {ed::SetTrackLocked{missing, true}, with_id},
        {ed::SetTrackHeight{missing, 10}, with_id},
        {ed::ResetTrackHeight{missing}, with_id},
        {ed::SetTrackColor{missing, "#ff0000"}, with_id},
        {ed::SetTrackName{missing, "   "}, with_id},
        {ed::CloseGaps{missing, std::nullopt}, with_id},
        {ed::SetTrackSolo{missing, true}, "Track not found"},
        {ed::SetTrackAutomationMode{missing, types::AutomationMode::Touch}, "Track not found"},
        {ed::SetTrackVolume{missing, 1}, "Track not found"},
        {ed::SetTrackPan{missing, 0}, "Track not found"},
        {ed::SetTrackVolumeAnimated{missing, Static<double>{1}}, "Track not found"},
        {ed::SetTrackPanAnimated{missing, Static<double>{0}}, "Track not found"},
        {ed::AddTrackVolumeKeyframe{missing, 1, 1}, "Track not found"},
        {ed::RemoveTrackPanKeyframe{missing, 1}, "Track not found"},
        {ed::MoveTrackVolumeKeyframe{missing, 1, 2, 1}, "Track not found"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto s = basic();
        expect_track_refused(s, cases[i].command, cases[i].message);
    }
}

TEST(TrackCommands, ToggleAndKeyframeCommandsUndo) {
    auto s = basic();
    s.tracks[1].volume = Static<double>{0.5};
    const std::vector<EditCommand> commands{
        ed::SetTrackMuted{id(20), true},
        ed::SetTrackVisible{id(10), false},
        ed::SetTrackLocked{id(10), true},
        ed::SetTrackSolo{id(20), true},
        ed::SetTrackColor{id(10), "#336699"},
        ed::SetTrackColor{id(10), std::nullopt},
        ed::SetTrackAutomationMode{id(20), types::AutomationMode::Latch},
        ed::AddTrackVolumeKeyframe{id(20), 2.0, 0.8},
        ed::AddTrackVolumeKeyframe{id(20), 2.0005, 0.7},
        ed::AddTrackPanKeyframe{id(20), 1.0 / 3.0, -0.5},
        ed::MoveTrackPanKeyframe{id(20), 0.3333, 4.0, 0.5},
        ed::RemoveTrackVolumeKeyframe{id(20), 1.9995},
        ed::RemoveTrackPanKeyframe{id(20), 4.0},
    };
    for (const auto& command : commands) apply_and_check_inverse(s, command);
    EXPECT_TRUE(s.tracks[1].is_muted);
    EXPECT_FALSE(s.tracks[0].is_visible);
    EXPECT_FALSE(s.tracks[0].color.has_value());
    EXPECT_EQ(s.tracks[1].volume, AnimatableValue<double>{Static<double>{1.0}});
    EXPECT_EQ(s.tracks[1].pan, AnimatableValue<double>{Static<double>{0.0}});
}

TEST(TrackCommands, KeyframeRefusalsPassThroughUnchanged) {
    auto s = basic();
    expect_track_refused(s, ed::RemoveTrackVolumeKeyframe{id(20), 1}, "Track curve has no keyframes");
    expect_track_refused(s, ed::MoveTrackPanKeyframe{id(20), 1, 2, 0}, "Track curve has no keyframes");
    s.tracks[1].volume = Animated<double>{{{secs(499, 100), 0.5, types::easing::Linear{}}}};
    expect_track_refused(s, ed::RemoveTrackVolumeKeyframe{id(20), 5}, "No keyframe near the requested time");
    expect_track_refused(s, ed::MoveTrackVolumeKeyframe{id(20), 5, 6, 0}, "No keyframe at the source time");
}

TEST(TrackCommands, OtherFamiliesAreAnInternalError) {
    auto s = basic();
    const auto before = text(s);
    const auto result = dispatch_track(s, ed::AddMarker{1.0, "m", "#fff"});
    ASSERT_FALSE(result.has_value());
    const auto* internal = result.error().as<error_kind::Internal>();
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->text, "unexpected command in dispatch_track");
    EXPECT_EQ(text(s), before);
}

// ---- gap closing -------------------------------------------------------------

std::vector<std::pair<Time, Time>> spans(const Track& t) {
    std::vector<std::pair<Time, Time>> out;
    for (const auto& c : t.clips) out.emplace_back(c.timeline_in(), c.timeline_out());
    return out;
}

TEST(TrackCommands, CloseGapsPullsClipsToTheCursor) {
    struct Case {
        const char* name;
        std::vector<ClipItem> clips;
        std::vector<std::pair<Time, Time>> after;
        std::vector<int> moved;  // inverse order: last moved first
    };
    const std::vector<Case> cases{
        {"two gaps",
         {media(1, 30, secs(2), secs(4)), media(2, 30, secs(6), secs(7))},
         {{secs(0), secs(2)}, {secs(2), secs(3)}},
         {2, 1}},
        {"no gaps",
         {media(1, 30, secs(0), secs(1)), media(2, 30, secs(1), secs(3))},
         {{secs(0), secs(1)}, {secs(1), secs(3)}},
         {}},
        {"overlapping clips stay overlapping",
         {media(1, 30, secs(1), secs(4)), media(2, 30, secs(2), secs(5)), media(3, 30, secs(8), secs(9))},
         {{secs(0), secs(3)}, {secs(2), secs(5)}, {secs(5), secs(6)}},
         {3, 1}},
        {"unsorted clips are taken in time order",
         {media(2, 30, secs(6), secs(7)), media(1, 30, secs(2), secs(4))},
         {{secs(0), secs(2)}, {secs(2), secs(3)}},
         {2, 1}},
        // 1/17 s is 17664.7 ticks: the moved end lands on tick 17665.
        {"lengths off the tick grid are rounded to ticks",
         {media(1, 30, secs(1), secs(18, 17))},
         {{secs(0), secs(17665, 300300)}},
         {1}},
        {"a clip inside an earlier one sets the cursor back",
         {media(1, 30, secs(1), secs(10)), media(2, 30, secs(2), secs(3)), media(3, 30, secs(5), secs(6))},
         {{secs(0), secs(9)}, {secs(2), secs(3)}, {secs(3), secs(4)}},
         {3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = basic();
        s.tracks.push_back(track(30, TrackType::Video, "V2", c.clips));
        s.tracks.push_back(track(31, TrackType::Video, "V3", {media(90, 31, secs(5), secs(6))}));
        const auto untouched = s.tracks[3];
        const auto before = s;
        const auto inverse = dispatch_track(s, ed::CloseGaps{id(30), std::nullopt});
        ASSERT_TRUE(inverse.has_value()) << reason(inverse.error());
        EXPECT_EQ(spans(s.tracks[2]), c.after);
        EXPECT_EQ(s.tracks[3], untouched);
        ASSERT_EQ(inverse->size(), c.moved.size());
        for (std::size_t i = 0; i < c.moved.size(); ++i) {
            const auto& move = std::get<ed::MoveClip>(inverse->at(i));
            EXPECT_EQ(move.clip_id, id(c.moved[i]));
            EXPECT_EQ(move.target_track_id, id(30));
            const auto at = find_clip(before, move.clip_id);
            EXPECT_EQ(move.target_timeline_in, before.tracks[at->track].clips[at->clip].timeline_in());
        }
    }
}

TEST(TrackCommands, CloseGapsUndoesOnTheTickGrid) {
    // Clip times on the frame grid at 25 fps are whole ticks, so undoing by
    // moves gives back the same bytes.
    auto s = basic();
    s.tracks.push_back(track(30, TrackType::Video, "V2",
                             {media(1, 30, secs(3, 25), secs(52, 25)), media(2, 30, secs(7, 5), secs(9)),
                              media(3, 30, secs(12), secs(301, 25))}));
    sort_clips(s.tracks[2].clips);
    apply_and_check_inverse(s, ed::CloseGaps{id(30), std::nullopt});
    // The second clip starts inside the first one's new span, so it stays.
    EXPECT_EQ(spans(s.tracks[2]), (std::vector<std::pair<Time, Time>>{
                                      {secs(0), secs(49, 25)}, {secs(7, 5), secs(9)}, {secs(9), secs(226, 25)}}));
}

TEST(TrackCommands, CloseGapsRefusesALockedTrackEvenWithoutGaps) {
    for (const bool with_gap : {false, true}) {
        auto s = basic();
        s.tracks.push_back(track(30, TrackType::Video, "V2", {media(1, 30, secs(with_gap ? 1 : 0), secs(2))}));
        s.tracks[2].is_locked = true;
        expect_track_refused(s, ed::CloseGaps{id(30), std::nullopt},
                             "track_locked: Cannot close gaps on a locked track");
        expect_track_refused(s, ed::CloseGaps{id(30), commands::sequence::TimeRange{secs(0), secs(1)}},
                             "track_locked: Cannot close gaps on a locked track");
    }
}

TEST(TrackCommands, CloseGapsOnAnEmptyTrackChangesNothing) {
    auto s = basic();
    const auto before = text(s);
    for (const auto& range : {std::optional<commands::sequence::TimeRange>{},
                              std::optional<commands::sequence::TimeRange>{{secs(1), secs(2)}}}) {
        const auto inverse = dispatch_track(s, ed::CloseGaps{id(10), range});
        ASSERT_TRUE(inverse.has_value());
        EXPECT_TRUE(inverse->empty());
        EXPECT_EQ(text(s), before);
    }
}

ClipItem linked(ClipItem item, int partner) {
    item.get_if<types::clip::Clip>()->linked_clip_id = id(partner);
    item.get_if<types::clip::Clip>()->is_linked = true;
    return item;
}

TEST(TrackCommands, CloseGapsInARangeRipplesTheSharedGap) {
    struct Case {
        const char* name;
        TrackType seed_type;
        Time start;
        Time end;
        Time after_gap;       // where the seed's clip after the gap starts
        Time closed_to;       // where it ends up
        bool partner_locked;
        bool partner_moves;
    };
    const std::vector<Case> cases{
        // 1.01 s is 25.25 frames: 25 frames close.
        {"video: shortened to whole frames", TrackType::Video, secs(2), secs(301, 100), secs(301, 100),
         secs(201, 100), false, true},
        // 0.98 s rounds to 25 frames, which is more than the gap: 24 close.
        {"video: one frame fewer when rounding overshoots", TrackType::Video, secs(2), secs(298, 100),
         secs(298, 100), secs(202, 100), false, true},
        {"video: a whole-frame gap closes fully", TrackType::Video, secs(2), secs(3), secs(3), secs(2), false, true},
        // The linked video partner reaches past the gap start, so the
        // audio gap is shortened to frames too.
        {"audio with a video partner: frames", TrackType::Audio, secs(2), secs(301, 100), secs(301, 100),
         secs(201, 100), false, true},
        {"audio with a locked video partner: exact", TrackType::Audio, secs(2), secs(301, 100), secs(301, 100),
         secs(2), true, false},
        {"a gap under a frame on video closes nothing", TrackType::Video, secs(2), secs(201, 100),
         secs(201, 100), secs(201, 100), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int seed = c.seed_type == TrackType::Video ? 30 : 40;
        const int partner = c.seed_type == TrackType::Video ? 40 : 30;
        const auto partner_type = c.seed_type == TrackType::Video ? TrackType::Audio : TrackType::Video;
        auto s = basic();
        s.tracks.push_back(track(seed, c.seed_type, c.seed_type == TrackType::Video ? "V2" : "A2",
                                 {media(1, seed, secs(0), secs(2)),
                                  linked(media(2, seed, c.after_gap, secs(5)), 4)}));
        s.tracks.push_back(track(partner, partner_type, partner_type == TrackType::Video ? "V2" : "A2",
                                 {media(3, partner, secs(0), secs(2)),
                                  linked(media(4, partner, c.after_gap, secs(5)), 2)}));
        s.tracks.back().is_locked = c.partner_locked;
        const auto partner_before = s.tracks[3];

        const auto inverse =
            apply_and_check_inverse(s, ed::CloseGaps{id(seed), commands::sequence::TimeRange{c.start, c.end}});
        EXPECT_EQ(s.tracks[2].clips[1].timeline_in(), c.closed_to);
        EXPECT_EQ(s.tracks[2].clips[1].timeline_out(), secs(5) - (c.after_gap - c.closed_to));
        EXPECT_EQ(s.tracks[2].clips[0].timeline_out(), secs(2));
        if (c.partner_moves) {
            EXPECT_EQ(s.tracks[3].clips[1].timeline_in(), c.closed_to);
        } else if (c.partner_locked) {
            EXPECT_EQ(s.tracks[3], partner_before);
        }
        if (c.after_gap == c.closed_to) {
            EXPECT_TRUE(inverse.empty());
        }
    }
}

TEST(TrackCommands, SharedGapWithTheEndBeforeTheStartIsNothing) {
    auto s = basic();
    s.tracks.push_back(track(30, TrackType::Video, "V2", {media(1, 30, secs(3), secs(4))}));
    const auto before = text(s);
    for (const auto& [start, end] : {std::pair{secs(3), secs(2)}, std::pair{secs(2), secs(2)}}) {
        const auto inverse = apply_close_shared_gap(s, start, end, {id(30)});
        ASSERT_TRUE(inverse.has_value());
        EXPECT_TRUE(inverse->empty());
        EXPECT_EQ(text(s), before);
    }
}

TEST(TrackCommands, SharedGapWithoutAFrameRateClosesExactly) {
    for (const double fps : {0.0, -25.0}) {
        auto s = basic();
        s.fps = fps;
        s.tracks.push_back(track(30, TrackType::Video, "V2", {media(1, 30, secs(0), secs(2)),
                                                               media(2, 30, secs(301, 100), secs(4))}));
        apply_and_check_inverse(s, ed::CloseGaps{id(30), commands::sequence::TimeRange{secs(2), secs(301, 100)}});
        EXPECT_EQ(s.tracks[2].clips[1].timeline_in(), secs(2));
    }
}

// ---- removing empty tracks ---------------------------------------------------

TEST(TrackCommands, DeleteEmptyTracksKeepsOneOfEachMainKind) {
    const auto clip = [](int track_no) { return std::vector<ClipItem>{media(500 + track_no, track_no, secs(0), secs(1))}; };
    struct Case {
        const char* name;
        std::vector<Track> tracks;
        std::vector<std::string> after;
        std::vector<std::size_t> restored;  // indexes, ascending
    };
    const std::vector<Case> cases{
        {"the documented mix",
         {track(1, TrackType::Video, "V1"), track(2, TrackType::Video, "V2", clip(2)),
          track(3, TrackType::Audio, "A1"), track(4, TrackType::Audio, "A2"), track(5, TrackType::Subtitle, "S1")},
         {"V1", "A1"},
         {0, 2, 4}},
        {"all empty: the last of each main kind stays",
         {track(1, TrackType::Video, "V1"), track(2, TrackType::Audio, "A1"), track(3, TrackType::Video, "V2"),
          track(4, TrackType::Caption, "C1"), track(5, TrackType::Video, "Titles"), track(6, TrackType::Caption, "C2"),
          track(7, TrackType::Subtitle, "S1"), track(8, TrackType::Subtitle, "S2")},
         {"A1", "Titles", "C1"},
         {0, 2, 3, 6, 7}},
        {"an empty track between full ones",
         {track(1, TrackType::Video, "V1", clip(1)), track(2, TrackType::Video, "V2"),
          track(3, TrackType::Video, "V3", clip(3)), track(4, TrackType::Audio, "A1", clip(4))},
         {"V1", "V2", "A1"},
         {1}},
        {"nothing empty", {track(1, TrackType::Video, "V1", clip(1)), track(2, TrackType::Audio, "A1")},
         {"V1", "A1"}, {}},
        {"no tracks at all", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = sequence(c.tracks);
        const auto inverse = apply_and_check_inverse(s, ed::DeleteEmptyTracks{});
        EXPECT_EQ(names(s), c.after);
        ASSERT_EQ(inverse.size(), c.restored.size());
        for (std::size_t i = 0; i < inverse.size(); ++i) {
            const auto& restore = std::get<ed::RestoreTrack>(inverse[i]);
            EXPECT_EQ(restore.index.value, c.restored[i]);
            EXPECT_EQ(*restore.track, c.tracks[c.restored[i]]);
        }
    }
}

// ---- properties over generated command runs -----------------------------------

class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

    utils::Uuid track_id(const Sequence& s) {
        if (s.tracks.empty() || pick(8) == 0) return id(999);
        return s.tracks[static_cast<std::size_t>(pick(static_cast<int>(s.tracks.size())))].id;
    }

    double key_time() {
        static constexpr double times[] = {0.0, 0.5, 1.0, 1.0004, 1.0015, 2.0, 1.0 / 3.0, 7.25};
        return times[pick(8)];
    }

    AnimatableValue<double> curve() {
        if (pick(2) == 0) return Static<double>{real(-2, 2)};
        std::vector<Keyframe<double>> keys;
        for (int i = pick(4); i > 0; --i) {
            keys.push_back({secs(pick(600), 100), real(-1, 2), types::easing::Linear{}});
        }
        return Animated<double>{std::move(keys)};
    }

    // Any of the family except a height set on a track without an override,
    // whose undo by design leaves the height (covered above).
    std::optional<EditCommand> command(const Sequence& s) {
        const auto t = track_id(s);
        const auto* target = find_track(s, t) ? &s.tracks[*find_track(s, t)] : nullptr;
        switch (pick(22)) {
        case 0: {
            ed::AddTrack add{static_cast<TrackType>(pick(4)), std::nullopt, std::nullopt};
            if (pick(2) == 0) add.index = ed::Index{static_cast<std::size_t>(pick(static_cast<int>(s.tracks.size()) + 2))};
            return add;
        }
        case 1: return ed::RemoveTrack{t};
        case 2: return ed::SetTrackMuted{t, pick(2) == 0};
        case 3: return ed::SetTrackVisible{t, pick(2) == 0};
        case 4: return ed::SetTrackLocked{t, pick(2) == 0};
        case 5:
            if (target != nullptr && !target->height_override) return std::nullopt;
            return ed::SetTrackHeight{t, static_cast<double>(20 + pick(100))};
        case 6: return ed::ResetTrackHeight{t};
        case 7: return ed::SetTrackColor{t, pick(2) == 0 ? std::optional<std::string>{} : "#a0b0c0"};
        case 8: {
            static const char* const options[] = {"Music", " Dialogue ", "   ", "", "Effects\t"};
            return ed::SetTrackName{t, options[pick(5)]};
        }
        case 9: return ed::CloseGaps{t, std::nullopt};
        case 10: return ed::DeleteEmptyTracks{};
        case 11: return ed::SetTrackSolo{t, pick(2) == 0};
        case 12: return ed::SetTrackVolume{t, real(-1, 3)};
        case 13: return ed::SetTrackPan{t, real(-2, 2)};
        case 14: return ed::SetTrackVolumeAnimated{t, curve()};
        case 15: return ed::SetTrackPanAnimated{t, curve()};
        case 16: return ed::SetMasterVolume{real(-1, 3)};
        case 17:
            return pick(2) == 0 ? EditCommand{ed::AddTrackVolumeKeyframe{t, key_time(), real(0, 2)}}
                                : EditCommand{ed::AddTrackPanKeyframe{t, key_time(), real(-1, 1)}};
        case 18:
            return pick(2) == 0 ? EditCommand{ed::RemoveTrackVolumeKeyframe{t, key_time()}}
                                : EditCommand{ed::RemoveTrackPanKeyframe{t, key_time()}};
        case 19:
            return pick(2) == 0 ? EditCommand{ed::MoveTrackVolumeKeyframe{t, key_time(), key_time(), real(0, 2)}}
                                : EditCommand{ed::MoveTrackPanKeyframe{t, key_time(), key_time(), real(-1, 1)}};
        case 20: return ed::SetTrackAutomationMode{t, static_cast<types::AutomationMode>(pick(5))};
        default: return ed::CloseGaps{t, std::nullopt};
        }
    }

private:
    std::mt19937 rng_;
};

Sequence generated_start(Generator& g) {
    std::vector<Track> tracks{
        track(10, TrackType::Video, "V1"),
        track(11, TrackType::Video, "Titles"),
        track(12, TrackType::Video, "V3"),
        track(20, TrackType::Audio, "A1"),
        track(21, TrackType::Audio, "A2"),
        track(30, TrackType::Caption, "C1"),
        track(40, TrackType::Subtitle, "S1"),
    };
    int next_clip = 100;
    for (auto& t : tracks) {
        if (g.pick(2) == 0) t.height_override = t.height;
        if (t.track_type == TrackType::Subtitle || g.pick(3) == 0) continue;
        // Clips on the 25 fps frame grid, with gaps and an occasional overlap.
        std::int64_t frame = g.pick(30);
        for (int n = g.pick(4); n > 0; --n) {
            const std::int64_t length = 1 + g.pick(50);
            t.clips.push_back(media(next_clip++, 0, secs(frame, 25), secs(frame + length, 25)));
            frame += length + g.pick(40) - 5;
            if (frame < 0) frame = 0;
        }
        sort_clips(t.clips);
    }
    tracks[3].volume = g.curve();
    return sequence(std::move(tracks));
}

TEST(TrackCommandProperties, InversesRestoreAndRefusalsChangeNothing) {
    int applied = 0;
    int refused = 0;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        Generator g(seed);
        auto s = generated_start(g);
        for (int step = 0; step < 40; ++step) {
            const auto command = g.command(s);
            if (!command) continue;
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " kind " +
                         std::to_string(command->index()));
            const auto before = text(s);
            const auto result = dispatch_track(s, *command);
            if (!result) {
                ++refused;
                ASSERT_NE(result.error().as<error_kind::EditRejected>(), nullptr);
                ASSERT_EQ(text(s), before);
                continue;
            }
            ++applied;
            Sequence undone = s;
            apply_inverse(undone, *result);
            ASSERT_EQ(text(undone), before);
        }
    }
    // Both paths must have been exercised for the property to mean anything.
    EXPECT_GT(applied, 500);
    EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace tavik::state::editor
