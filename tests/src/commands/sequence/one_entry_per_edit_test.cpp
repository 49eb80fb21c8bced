// Every road that changes a window's timelines leaves one undo entry and
// one journal entry: a command of each edit kind through `edit_sequence`
// (one the editor accepts, found by the editor's command generators), an
// undo group, and the roads that change the project as a whole (nesting a
// selection, adding a nested clip, deleting a sequence, placing an appended
// result). A whole-text import replaces the project, and with it the
// history.

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "edit/edit_command.hpp"
#include "sequence/media_bounds.hpp"
#include "sequence/sequence_edit.hpp"
#include "commands/sequence_append.hpp"
#include "commands/tavik_text.hpp"
#include "src/commands/sequence/sequence_fixture.hpp"
#include "src/commands/sequence_undo/undo_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "src/state/editor/support/caption_commands.hpp"
#include "src/state/editor/support/effect_sequence.hpp"
#include "src/state/editor/support/planner_commands.hpp"
#include "src/state/editor/support/property_commands.hpp"
#include "src/state/editor/support/random_sequence.hpp"
#include "src/state/editor/support/random_title.hpp"
#include "state/editor/dispatch.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::sequence {
namespace {

namespace ce = edit;
namespace cf = state::editor::clip_fixture;
namespace ed = test::editor;
using Json = nlohmann::json;
using types::Time;

Json command_json(const ce::EditCommand& command) { return *ce::write_edit_command(command); }

// A long clip of picture and sound at 25 frames a second for every media
// id the sequence or the command names, so that no command is refused for
// its media's bounds.
std::vector<types::MediaItem> media_for(const types::Sequence& sequence, const ce::EditCommand& command) {
    std::set<utils::Uuid> ids;
    for (const types::Track& track : sequence.tracks) {
        for (const auto& item : track.clips) {
            if (const auto* clip = item.get_if<types::clip::Clip>()) ids.insert(clip->media_ref);
        }
    }
    if (const auto* add = std::get_if<ce::AddClip>(&command)) ids.insert(add->media_ref);
    if (const auto* replace = std::get_if<ce::ReplaceClipMedia>(&command)) ids.insert(replace->media_ref);
    std::vector<types::MediaItem> media;
    for (const utils::Uuid& id : ids) {
        types::MediaItem m;
        m.id = id;
        m.file_path = "/media/" + id.to_string() + ".mp4";
        m.file_name = id.to_string() + ".mp4";
        m.media_info.duration = 36000;
        m.media_info.fps = 25;
        m.media_info.width = 1920;
        m.media_info.height = 1080;
        m.media_info.has_audio = true;
        media.push_back(std::move(m));
    }
    return media;
}

// The same for the sequence alone.
std::vector<types::MediaItem> media_for(const types::Sequence& sequence) { return media_for(sequence, ce::EndGroup{}); }

struct Accepted {
    types::Sequence sequence;
    ce::EditCommand command;
};

// For each kind, the first command of it that the editor and the media
// bounds accept on the sequence it was aimed at.
std::map<std::string, Accepted> accepted_commands() {
    std::map<std::string, Accepted> found;
    // An accepted command's inverse commands are offered on its result:
    // that is where the restore and keyframe-removal kinds come from.
    std::function<void(const types::Sequence&, const ce::EditCommand&, int)> try_one;
    try_one = [&](const types::Sequence& sequence, const ce::EditCommand& command, int follow_inverse) {
        const std::string kind(ce::kind_name(command));
        if (found.contains(kind) && follow_inverse == 0) return;
        if (!validate_media_source_bounds(sequence, media_for(sequence, command), command)) return;
        types::Sequence copy = sequence;
        auto inverse = state::editor::SequenceEditor::apply(copy, command);
        if (!inverse) return;
        found.try_emplace(kind, Accepted{sequence, command});
        if (follow_inverse == 0) return;
        for (const ce::EditCommand& undo : *inverse) try_one(copy, undo, follow_inverse - 1);
    };
    // The inverse's own inverse too: removing a track that adding one gives.
    auto offer = [&](const types::Sequence& sequence, const ce::EditCommand& command) {
        try_one(sequence, command, 2);
    };
    // The command on the sequence as `first` left it.
    auto offer_after = [&](const types::Sequence& sequence, const ce::EditCommand& first,
                           const ce::EditCommand& command) {
        types::Sequence copy = sequence;
        if (state::editor::SequenceEditor::apply(copy, first)) offer(copy, command);
    };
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        const types::Sequence planned = ed::with_markers(ed::random_sequence(seed), seed);
        for (const ce::EditCommand& c : ed::planner_commands(planned, seed)) offer(planned, c);

        const types::Sequence captioned = ed::random_captioned_sequence(seed);
        ed::CaptionCommandDice dice(seed);
        for (int i = 0; i < 40; ++i) offer(captioned, ed::random_caption_command(captioned, dice));

        const types::Sequence dressed = ed::random_property_sequence(seed);
        for (std::uint64_t step = 0; step < 40; ++step) {
            if (auto c = ed::random_property_command(dressed, seed * 100 + step)) offer(dressed, *c);
        }

        const types::Sequence effected = ed::random_effect_sequence(seed);
        for (std::uint64_t step = 0; step < 60; ++step) {
            offer(effected, ed::random_effect_command(effected, seed * 100 + step));
        }

        const types::Sequence titled = ed::random_titled_sequence(seed);
        ed::TitleDice title_dice(seed);
        for (int i = 0; i < 40; ++i) offer(titled, ed::random_text_command(titled, title_dice));
        for (int i = 0; i < 40; ++i) offer(titled, ed::random_layer_command(titled, title_dice));

        const types::Sequence small = sequence_undo::testing::small_project().sequences.front();
        std::mt19937 rng(static_cast<unsigned>(seed));
        for (int i = 0; i < 40; ++i) offer(small, sequence_undo::testing::random_command(rng, small));
    }
    // The track, trim and insert kinds, by hand on the small sequence: V1
    // holds clips 10 (0-4 s) and 11 (5-9 s), V2 clip 12 (2-6 s), A1 nothing.
    const types::Sequence small = sequence_undo::testing::small_project().sequences.front();
    using cf::sec;
    using cf::uid;
    const Time minus_one = Time::from_rational(-1, 1);
    const ce::EditCommand by_hand[] = {
        ce::AddClip{uid(1), uid(900), sec(20), Time{}, sec(2), InsertMode::Overwrite, std::nullopt},
        ce::AddColorMatte{uid(2), sec(20), sec(22), "#ff0000", std::nullopt},
        ce::AddAdjustmentLayer{uid(2), sec(30), sec(32), std::nullopt},
        ce::AddTextClip{uid(2), sec(40), sec(42), "Hello", std::nullopt},
        ce::AddTrackVolumeKeyframe{uid(3), 1.0, 0.5},
        ce::AddTrackPanKeyframe{uid(3), 1.0, 0.25},
        ce::CloseGaps{uid(1), std::nullopt},
        ce::DeleteEmptyTracks{},
        ce::LinkedRipple{sec(4), sec(1), {}},
        ce::MoveClipWithMode{uid(11), uid(1), sec(12), InsertMode::Overwrite},
        ce::RemoveTrack{uid(3)},
        ce::RippleShift{uid(1), sec(4), sec(1)},
        ce::RippleTrimClipEnd{uid(11), minus_one},
        ce::RippleTrimClipStart{uid(11), sec(1)},
        ce::SetMasterVolume{0.5},
        ce::SetTrackAutomationMode{uid(3), types::AutomationMode::Read},
        ce::SetTrackColor{uid(1), "#00ff00"},
        ce::SetTrackHeight{uid(1), 80},
        ce::SetTrackLocked{uid(3), true},
        ce::SetTrackMuted{uid(3), true},
        ce::SetTrackPan{uid(3), 0.5},
        ce::SetTrackPanAnimated{uid(3), types::Static<double>{0.5}},
        ce::SetTrackSolo{uid(3), true},
        ce::SetTrackVisible{uid(1), false},
        ce::SetTrackVolume{uid(3), 0.5},
        ce::SetTrackVolumeAnimated{uid(3), types::Static<double>{0.5}},
        ce::SlideClip{uid(11), minus_one},
        ce::SlipClip{uid(10), sec(1)},
        ce::TrimClipEnd{uid(11), sec(8), sec(3)},
        ce::TrimClipStart{uid(11), sec(6), sec(1)},
    };
    for (const ce::EditCommand& c : by_hand) offer(small, c);
    offer(small, ce::RemoveTrack{uid(2)});
    offer_after(small, ce::SetTrackHeight{uid(1), 80}, ce::ResetTrackHeight{uid(1)});
    offer_after(small, ce::AddColorMatte{uid(2), sec(20), sec(22), "#ff0000", uid(800)},
                ce::SetColorMatteColor{uid(800), "#0000ff"});
    offer_after(small, ce::AddTrackVolumeKeyframe{uid(3), 1.0, 0.5},
                ce::MoveTrackVolumeKeyframe{uid(3), 1.0, 2.0, 0.5});
    offer_after(small, ce::AddTrackVolumeKeyframe{uid(3), 1.0, 0.5}, ce::RemoveTrackVolumeKeyframe{uid(3), 1.0});
    offer_after(small, ce::AddTrackPanKeyframe{uid(3), 1.0, 0.25}, ce::MoveTrackPanKeyframe{uid(3), 1.0, 2.0, 0.25});
    offer_after(small, ce::AddTrackPanKeyframe{uid(3), 1.0, 0.25}, ce::RemoveTrackPanKeyframe{uid(3), 1.0});
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        const types::Sequence captioned = ed::random_captioned_sequence(seed);
        for (const types::Track& track : captioned.tracks) {
            for (const auto& item : track.clips) {
                if (!item.get_if<types::clip::CaptionClip>()) continue;
                const Time middle = item.timeline_in() + Time::from_rational(1, 10);
                offer(captioned, ce::SplitCaption{item.id(), middle});
            }
        }
    }
    // Transitions and keyframed opacity, where the effect sequences have
    // them.
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        const types::Sequence effected = ed::random_effect_sequence(seed);
        for (const types::Track& track : effected.tracks) {
            for (const auto& item : track.clips) {
                const auto* clip = item.get_if<types::clip::Clip>();
                if (!clip) continue;
                if (clip->transition_in) {
                    offer(effected, ce::SetTransitionDuration{clip->id, ClipEdge::In, Time::from_rational(1, 2)});
                    offer(effected,
                          ce::SetTransitionDirection{clip->id, ClipEdge::In, types::TransitionDirection::Left});
                }
                if (!clip->effects.empty()) {
                    offer(effected, ce::SetVideoEffectParamAnimation{clip->id, clip->effects.front().id, "amount",
                                                                     types::Static<double>{0.5}});
                }
                if (std::holds_alternative<types::Animated<double>>(clip->opacity)) {
                    offer(effected, ce::SetKeyframeEasing{clip->id, KeyframeProp::Opacity, ce::Index{0},
                                                          types::easing::EaseIn{}});
                }
            }
        }
    }
    // A ramp over a clip's whole source window, from normal speed to double.
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        const types::Sequence dressed = ed::random_property_sequence(seed);
        for (const types::Track& track : dressed.tracks) {
            if (track.track_type != types::TrackType::Video) continue;
            for (const auto& item : track.clips) {
                const auto* clip = item.get_if<types::clip::Clip>();
                if (!clip) continue;
                offer(dressed,
                      ce::SetClipSpeedRamp{clip->id,
                                           {types::Keyframe<double>{clip->source_in, 1.0, types::easing::Linear{}},
                                            types::Keyframe<double>{clip->source_out, 2.0, types::easing::Linear{}}}});
            }
        }
    }
    // Clip 11 moved against clip 10, so that their shared edit can roll.
    offer_after(small, ce::MoveClip{uid(11), uid(1), sec(4)}, ce::RollingTrim{uid(10), uid(11), sec(1)});
    return found;
}

class OneEntryPerEdit : public testing::SequenceCommandFixture {
protected:
    void SetUp() override {
        SequenceCommandFixture::SetUp();
        ASSERT_TRUE(sequence_append::register_commands(dispatcher_));
        ASSERT_TRUE(tavik_text::register_commands(dispatcher_));
    }

    // The project holds only `sequences` (the first active) and `media`;
    // the history and the journal start empty.
    void start(std::vector<types::Sequence> sequences, std::vector<types::MediaItem> media) {
        set_project([&](types::ProjectState& p) {
            p = sequence_undo::testing::small_project();
            p.active_sequence_id = sequences.front().id;
            p.sequences = std::move(sequences);
            p.media_items = std::move(media);
            app_state().project.timeline_journal()->clear(p);
        });
        runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
            HistoryLock locks = co_await HistoryLock::take(s);
            locks.history().clear();
        }(app_state()));
    }

    // Exactly one undo entry, and one journal entry: an `Action` on
    // `sequence_id`.
    template <class Action>
    void expect_one_entry(const utils::Uuid& sequence_id, const std::string& context) {
        EXPECT_EQ(undo_labels().size(), 1u) << context;
        const std::vector<state::TimelineEdit> entries = journal();
        ASSERT_EQ(entries.size(), 1u) << context;
        EXPECT_EQ(entries[0].sequence_id, sequence_id) << context;
        EXPECT_TRUE(std::holds_alternative<Action>(entries[0].action)) << context;
    }
};

TEST_F(OneEntryPerEdit, EveryEditKindThroughTheDispatcher) {
    // Pins capture the references this measure gives, in the search and in
    // the transaction alike.
    ed::FixedTitleMeasure measure;
    ed::ScopedTitleMeasure installed(&measure);
    const std::map<std::string, Accepted> accepted = accepted_commands();
    for (const auto& [kind, found] : accepted) {
        if (kind == "BeginGroup" || kind == "EndGroup") continue;  // walked below
        SCOPED_TRACE(kind);
        start({found.sequence}, media_for(found.sequence, found.command));
        const Json answer = ok("edit_sequence", {{"command", command_json(found.command)}});
        ASSERT_TRUE(answer.is_object()) << kind;
        expect_one_entry<state::timeline_action::Edit>(found.sequence.id, kind);
        const std::vector<state::TimelineEdit> entries = journal();
        if (entries.empty()) continue;
        const auto* edit = std::get_if<state::timeline_action::Edit>(&entries.front().action);
        ASSERT_NE(edit, nullptr) << kind;
        EXPECT_EQ(ce::kind_name(*edit->command), kind);
    }

    // Nesting and the group bookends are walked by the tests below; a new
    // kind that no generator or hand-made command reaches shows up here.
    const std::set<std::string> walked_below = {"AddNestedClip", "NestClips", "BeginGroup", "EndGroup"};
    std::set<std::string> missing;
    for (std::size_t position = 0; position < ce::kKindCount; ++position) {
        const std::string kind(ce::kind_name(ce::default_command(position)));
        if (!accepted.contains(kind) && !walked_below.contains(kind)) missing.insert(kind);
    }
    EXPECT_EQ(missing, std::set<std::string>{});
}

TEST_F(OneEntryPerEdit, AGroupOfEditsIsOneUndoEntryAndAJournalEntryPerEdit) {
    const types::Sequence s = sequence_undo::testing::small_project().sequences.front();
    start({s}, media_for(s));
    ok("edit_sequence", {{"command", command_json(ce::BeginGroup{"Batch"})}});
    ok("edit_sequence", {{"command", command_json(ce::SetTrackName{cf::uid(1), "One"})}});
    ok("edit_sequence", {{"command", command_json(ce::SetTrackName{cf::uid(2), "Two"})}});
    EXPECT_TRUE(undo_labels().empty());  // nothing until the group closes
    ok("edit_sequence", {{"command", command_json(ce::EndGroup{})}});
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Batch"});
    EXPECT_EQ(journal().size(), 2u);
}

TEST_F(OneEntryPerEdit, WholeProjectRoads) {
    const types::Sequence s = sequence_undo::testing::small_project().sequences.front();
    std::vector<utils::Uuid> clips = ed::all_clip_ids(s);
    ASSERT_FALSE(clips.empty());

    start({s}, media_for(s));
    ok("edit_sequence", {{"command", command_json(ce::NestClips{{clips.front()}, "Inner"})}});
    expect_one_entry<state::timeline_action::Nest>(s.id, "NestClips");

    types::Sequence child = s;
    child.id = cf::uid(700);
    child.name = "Child";
    start({s, child}, media_for(s));
    ok("edit_sequence",
       {{"command", command_json(ce::AddNestedClip{cf::uid(701), s.tracks.front().id, child.id, cf::sec(40)})}});
    expect_one_entry<state::timeline_action::Edit>(s.id, "AddNestedClip");

    start({s, child}, media_for(s));
    ok("delete_sequence", {{"sequenceId", child.id.to_string()}});
    expect_one_entry<state::timeline_action::Delete>(child.id, "delete_sequence");
}

TEST_F(OneEntryPerEdit, AnAppendedPlacementOfPictureOnly) {
    const test::ScratchDir scratch{"one-entry-append"};
    std::filesystem::create_directories(scratch.path() / ".tavik");
    const types::Sequence s = sequence_undo::testing::small_project().sequences.front();
    types::MediaItem picture;
    picture.id = cf::uid(950);
    picture.file_path = "/media/picture.mp4";
    picture.file_name = "picture.mp4";
    picture.media_info.duration = 60;
    picture.media_info.width = 1920;
    picture.media_info.height = 1080;
    picture.media_info.has_audio = false;
    std::vector<types::MediaItem> media = media_for(s);
    media.push_back(picture);
    start({s}, std::move(media));
    set_project([&](types::ProjectState& p) {
        p.project_info.file_path = (scratch.path() / ".tavik" / "project.tavik").string();
    });
    ok("append_ai_studio_result_to_sequence", {{"sequenceId", s.id.to_string()},
                                               {"mediaRef", picture.id.to_string()},
                                               {"operationId", "op-1"},
                                               {"expectedProjectRoot", scratch.path().string()},
                                               {"sourceIn", {{"num", 0}, {"den", 1}}},
                                               {"sourceOut", {{"num", 2}, {"den", 1}}}});
    expect_one_entry<state::timeline_action::Edit>(s.id, "append");
}

TEST_F(OneEntryPerEdit, AWholeTextImportTakesTheHistoryWithTheProject) {
    const types::Sequence s = sequence_undo::testing::small_project().sequences.front();
    start({s}, media_for(s));
    ok("edit_sequence", {{"command", command_json(ce::SetTrackName{cf::uid(1), "One"})}});
    ASSERT_EQ(undo_labels().size(), 1u);
    const Json text = ok("export_tavik_text", Json::object());
    ASSERT_TRUE(text.is_string());
    ok("import_tavik_text", {{"text", text.get<std::string>()}});
    EXPECT_TRUE(undo_labels().empty());
}

}  // namespace
}  // namespace tavik::commands::sequence
