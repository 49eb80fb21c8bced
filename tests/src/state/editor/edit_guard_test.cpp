#include "state/editor/edit_guard.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "edit/edit_command.hpp"
#include "src/state/editor/planner_test_support.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/dispatch.hpp"

namespace tavik::state::editor {
namespace {

namespace ce = commands::edit;
using commands::sequence::ClipEdge;
using commands::sequence::InsertMode;
using planner_test::message_of;
using test::editor::other_id;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::TrackType;
using Scope = EditReach::Scope;

// Four tracks with linked pairs, a group, a title, a caption cue linked to
// a clip and one absolute, and a master volume off its default: something
// for every guarded family to change.
struct Timeline {
    types::Sequence sequence;
    utils::Uuid v1, v2, a1, a2;
    utils::Uuid v_a, v_b, v_c, title, a_a, a_b, music, group;
};

Timeline timeline() {
    SequenceBuilder b(25);
    Timeline f;
    f.v1 = b.track(TrackType::Video);
    f.v2 = b.track(TrackType::Video);
    f.a1 = b.track(TrackType::Audio);
    f.a2 = b.track(TrackType::Audio);
    f.v_a = b.media(f.v1, sec(0), sec(2));
    f.v_b = b.media(f.v1, sec(2), sec(4), sec(1));
    f.v_c = b.media(f.v1, sec(6), sec(8));
    f.title = b.text(f.v2, sec(0), sec(3));
    f.a_a = b.media(f.a1, sec(0), sec(2));
    f.a_b = b.media(f.a1, sec(2), sec(4), sec(1));
    f.music = b.media(f.a2, sec(0), sec(5));
    b.link(f.v_a, f.a_a);
    b.link(f.v_b, f.a_b);
    f.group = b.group({f.v_c, f.music});
    b.cue(sec(0), sec(1), f.v_a);
    b.cue(sec(5), sec(6));
    // Attributes of its own, for PasteAttributes to copy.
    b.media_record(f.v_a)->opacity = types::Static<double>{0.5};
    b.sequence().master_volume = 0.5;
    f.sequence = b.build();
    return f;
}

// A clip of the timeline under a new id, for commands that bring clips in.
types::clip::ClipItem copy_with_id(const types::Sequence& s, const utils::Uuid& id, const utils::Uuid& new_id) {
    const auto at = find_clip(s, id);
    types::clip::ClipItem copy = s.tracks[at->track].clips[at->clip];
    copy.visit([&](auto& record) { record.id = new_id; });
    return copy;
}

struct Case {
    EditCommand command;
    Scope scope;
    // Listed: the tracks copied whole and those only arranged (in any
    // order), and how many clips are copied on their own.
    std::vector<utils::Uuid> whole;
    std::vector<utils::Uuid> arranged;
    std::size_t clips = 0;
    bool master_volume = false;
};

std::vector<Case> cases(const Timeline& f) {
    const auto& s = f.sequence;
    const auto timeline = [](EditCommand c) { return Case{std::move(c), Scope::Timeline, {}, {}}; };
    const auto whole = [](EditCommand c, std::vector<utils::Uuid> tracks) {
        return Case{std::move(c), Scope::Listed, std::move(tracks), {}};
    };
    const auto arranged = [](EditCommand c, std::vector<utils::Uuid> tracks, std::size_t clips) {
        return Case{std::move(c), Scope::Listed, {}, std::move(tracks), clips};
    };
    return {
        // clip family
        whole(ce::AddClip{f.a2, other_id("m"), sec(1), sec(0), sec(1), InsertMode::Overwrite, {}}, {f.a2}),
        whole(ce::AddClip{f.v1, other_id("m"), sec(1), sec(0), sec(1), InsertMode::Insert, {}}, {f.v1, f.a1}),
        arranged(ce::RemoveClips{{f.v_c, f.v_a}, false}, {f.v1}, 2),
        timeline(ce::RemoveClips{{f.v_b}, true}),
        arranged(ce::RestoreClips{{copy_with_id(s, f.v_c, other_id("back"))}}, {f.v1}, 0),
        arranged(ce::MoveClip{f.v_c, f.v2, sec(10)}, {f.v1, f.v2}, 1),
        arranged(ce::MoveClip{f.v_a, f.v2, sec(3)}, {f.v1, f.v2}, 1),
        arranged(ce::MoveClip{f.v_a, f.v1, sec(10)}, {f.v1}, 1),
        whole(ce::MoveClipWithMode{f.v_c, f.v2, sec(0), InsertMode::Insert}, {f.v1, f.v2}),
        whole(ce::RippleShift{f.v2, sec(0), sec(1)}, {f.v2}),
        timeline(ce::LinkedRipple{sec(1), sec(1), {f.v1}}),
        whole(ce::SplitClip{f.v_a, sec(1)}, {f.v1, f.a1}),
        // trim family
        arranged(ce::TrimClipEnd{f.v_c, sec(7.5), sec(1.5)}, {f.v1}, 1),
        whole(ce::RippleTrimClipEnd{f.v_a, sec(-0.5)}, {f.v1}),
        arranged(ce::RollingTrim{f.v_a, f.v_b, sec(0.5)}, {f.v1}, 2),
        whole(ce::SlideClip{f.v_b, sec(0.5)}, {f.v1}),
        arranged(ce::SlipClip{f.v_a, sec(0.5)}, {f.v1}, 1),
        // track family
        arranged(ce::SetTrackMuted{f.a2, true}, {f.a2}, 0),
        arranged(ce::SetTrackName{f.v2, "Titles"}, {f.v2}, 0),
        Case{ce::SetMasterVolume{0.9}, Scope::Listed, {}, {}, 0, true},
        whole(ce::CloseGaps{f.v1, std::nullopt}, {f.v1}),
        timeline(ce::AddTrack{TrackType::Video, std::nullopt, std::nullopt}),
        // replace, linking, grouping, paste
        arranged(ce::ReplaceClipMedia{f.v_a, other_id("new media"), sec(3)}, {f.v1}, 1),
        arranged(ce::LinkClips{f.v_c, f.music}, {f.v1, f.a2}, 2),
        arranged(ce::UnlinkClip{f.v_b}, {f.v1, f.a1}, 2),
        arranged(ce::GroupClips{{f.v_a, f.title}, std::nullopt}, {f.v1, f.v2}, 2),
        arranged(ce::UngroupClips{f.group}, {f.v1, f.a2}, 2),
        arranged(ce::PasteClips{f.v2, sec(20), std::nullopt, {copy_with_id(s, f.title, other_id("pasted"))}},
                 {f.v2}, 0),
        arranged(ce::PasteAttributes{f.v_a, {f.music}}, {f.a2}, 1),
        // clip settings, effects and transitions
        arranged(ce::SetClipOpacity{f.v_a, types::Static<double>{0.25}}, {f.v1}, 1),
        arranged(ce::SetClipEnabled{f.music, false}, {f.a2}, 1),
        arranged(ce::ApplyTransition{f.v_b, ClipEdge::In, types::TransitionType::Dissolve, sec(0.5),
                                     types::TransitionAlign::Center, std::nullopt, std::nullopt},
                 {f.v1}, 1),
        // text and layers
        arranged(ce::SetTextContent{f.title, "Changed"}, {f.v2}, 1),
        arranged(ce::AddColorMatte{f.v2, sec(10), sec(12), "#ff0000", std::nullopt}, {f.v2}, 0),
        arranged(ce::AddTextLayer{f.title, std::nullopt}, {f.v2}, 1),
    };
}

std::vector<std::string> sorted(std::vector<utils::Uuid> ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) out.push_back(id.to_string());
    std::sort(out.begin(), out.end());
    return out;
}

// Each command's own handler makes all its changes, then the edit counts
// as failed: the worst a handler failing half-way can leave. Putting back
// what the guard copied must give the sequence as it was, while the guard
// copies only the tracks and clips the command reaches.
TEST(EditGuard, PutsBackEverythingAHandlerChangedBeforeFailing) {
    const Timeline f = timeline();
    for (const Case& c : cases(f)) {
        SCOPED_TRACE(ce::kind_name(c.command));
        types::Sequence s = f.sequence;
        const auto family = ce::family_of(c.command);
        EditReach reach = edit_reach(s, c.command, family);
        EXPECT_EQ(reach.scope, c.scope);
        if (c.scope == Scope::Listed) {
            EXPECT_EQ(sorted(reach.track_ids), sorted(c.whole));
            EXPECT_EQ(sorted(reach.arranged_track_ids), sorted(c.arranged));
            EXPECT_EQ(reach.clips.size(), c.clips);
            EXPECT_EQ(reach.master_volume, c.master_volume);
        }
        EditGuard guard(s, std::move(reach));
        const auto changed = SequenceEditor::handlers()[static_cast<std::size_t>(family)](s, c.command);
        ASSERT_TRUE(changed.has_value()) << message_of(changed);
        ASSERT_FALSE(s == f.sequence) << "the command changed nothing";
        std::move(guard).restore(s);
        EXPECT_EQ(s, f.sequence);
    }
}

// The kinds the guard knows nothing finer about, and a handler put in place
// of the editor's own, keep their family's whole reach.
TEST(EditGuard, UnknownKindsAndOtherHandlersReachEverythingTheirFamilyMay) {
    const Timeline f = timeline();
    EXPECT_EQ(edit_reach(f.sequence, ce::AddMarker{}, ce::EditFamily::Marker).scope, Scope::Whole);
    // A speed change may ripple its track and the linked ones.
    EXPECT_EQ(edit_reach(f.sequence, ce::SetClipSpeed{f.v_a, types::Static<double>{2.0}, true},
                         ce::EditFamily::ClipProperties)
                  .scope,
              Scope::Whole);
    EXPECT_EQ(family_reach(ce::EditFamily::Clip).scope, Scope::Timeline);
    EXPECT_EQ(family_reach(ce::EditFamily::Subtitle).scope, Scope::Whole);
}

// A command that names what the sequence lacks reaches nothing there: its
// handler refuses it before any change.
TEST(EditGuard, MissingClipsAndTracksAddNoTrack) {
    const Timeline f = timeline();
    const EditCommand commands[] = {
        ce::MoveClip{other_id("gone"), other_id("no track"), sec(1)},
        ce::TrimClipEnd{other_id("gone"), sec(1), sec(1)},
        ce::SetTrackMuted{other_id("no track"), true},
        ce::SplitClip{other_id("gone"), sec(1)},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(ce::kind_name(command));
        types::Sequence s = f.sequence;
        const EditReach reach = edit_reach(s, command, ce::family_of(command));
        EXPECT_EQ(reach.scope, Scope::Listed);
        EXPECT_TRUE(reach.track_ids.empty());
        EXPECT_TRUE(reach.arranged_track_ids.empty());
        EXPECT_FALSE(SequenceEditor::apply(s, command).has_value());
        EXPECT_EQ(s, f.sequence);
    }
}

#ifndef NDEBUG
// The debug check that keeps the reach honest: a change within the copied
// tracks passes, one anywhere else is named.
TEST(EditGuard, DebugCheckNamesAChangeOutsideTheReach) {
    const Timeline f = timeline();
    types::Sequence s = f.sequence;
    const EditGuard guard(s, EditReach{Scope::Listed, {f.v1}, {}, {}, false});
    s.tracks[0].clips.clear();
    s.tracks[0].name = "moved";
    EXPECT_EQ(guard.change_outside_reach(s), std::nullopt);

    const auto changed = [&](auto&& change) {
        types::Sequence t = s;
        change(t);
        return guard.change_outside_reach(t).value_or("nothing");
    };
    EXPECT_EQ(changed([&](types::Sequence& t) { t.tracks[2].is_muted = true; }), "track " + f.a1.to_string());
    EXPECT_EQ(changed([](types::Sequence& t) { t.tracks.pop_back(); }), "the number of tracks");
    EXPECT_EQ(changed([](types::Sequence& t) { std::swap(t.tracks[2], t.tracks[3]); }),
              "the order of the tracks at 2");
    EXPECT_EQ(changed([](types::Sequence& t) { t.master_volume = 1; }), "the master volume");
    EXPECT_EQ(changed([](types::Sequence& t) { t.caption_documents.clear(); }), "the caption documents");
    EXPECT_EQ(changed([](types::Sequence& t) { t.name = "renamed"; }), "a field of the sequence besides its tracks");
}

// On an arranged track the named clip may change or go and the clips may
// be re-sorted or joined by new ones; any other clip must stay, as the very
// record the guard noted, for the order to be put back.
TEST(EditGuard, DebugCheckNamesAnUnnamedClipThatChangedOnAnArrangedTrack) {
    const Timeline f = timeline();
    types::Sequence s = f.sequence;
    const EditGuard guard(s, EditReach{Scope::Listed, {}, {f.a1}, {ClipPosition{2, 0}}, false});
    auto& a1 = s.tracks[2];
    a1.clips.erase(a1.clips.begin());
    a1.clips.push_back(copy_with_id(f.sequence, f.a_b, other_id("new")));
    std::swap(a1.clips[0], a1.clips[1]);
    a1.is_muted = true;
    EXPECT_EQ(guard.change_outside_reach(s), std::nullopt);

    const auto changed = [&](auto&& change) {
        types::Sequence t = s;  // a copy: every record is another one
        change(t);
        return guard.change_outside_reach(t).value_or("nothing");
    };
    const std::string a_b = "clip " + f.a_b.to_string();
    EXPECT_EQ(changed([](types::Sequence&) {}), a_b + ", which left its tracks");
    EXPECT_EQ(guard.change_outside_reach(s), std::nullopt);
    planner_test::media_of(s, f.a_b).source_in = sec(9);
    EXPECT_EQ(guard.change_outside_reach(s).value_or("nothing"), a_b);
}
#endif

}  // namespace
}  // namespace tavik::state::editor
