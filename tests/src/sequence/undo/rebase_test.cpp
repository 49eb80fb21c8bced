// Rebasing undo steps on a project another editor changed: a snapshot step
// keeps unrelated remote work, a clash is refused, re-created sequences are
// refused, and replays are journalled as edits or whole-state reverts.

#include "sequence/undo/rebase.hpp"

#include <gtest/gtest.h>

#include "sequence/undo/apply.hpp"
#include "src/commands/sequence_undo/undo_fixture.hpp"
#include "state/timeline_journal.hpp"

namespace tavik::commands::sequence_undo::rebase {
namespace {

using namespace testing;
namespace ua = state::undo_action;
using state::UndoActions;

std::string reason(const TavikError& e) {
    const auto* r = e.as<error_kind::EditRejected>();
    return r ? r->reason : e.to_string();
}

// A snapshot step like nesting: the project before and after, recorded on
// `local`; `remote` is the same project as another editor changed it since.
struct SnapshotStep {
    UndoActions undo;
    UndoActions redo;
};
SnapshotStep nest_like(const types::ProjectState& before, const types::ProjectState& after) {
    return {{ua::ReplaceProjectState{state::ProjectSnapshot::capture(before)}},
            {ua::ReplaceProjectState{state::ProjectSnapshot::capture(after)}}};
}

TEST(Rebase, AnUnrelatedRenameSurvivesTheUndo) {
    const types::ProjectState before = small_project();
    types::ProjectState after = before;
    after.sequences.front().tracks[0].clips.pop_back();  // the step's own change
    types::Sequence child;
    child.id = uid(500);
    child.name = "Nested";
    after.sequences.push_back(child);
    const SnapshotStep step = nest_like(before, after);

    types::ProjectState present = after;
    present.sequences[1].name = "Renamed by another editor";
    auto prepared = prepare_history(present, step.undo, step.redo);
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    auto outcome = apply_actions(present, *prepared);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(present.sequences.size(), 2u);
    EXPECT_EQ(present.sequences[1].name, "Renamed by another editor");
    EXPECT_EQ(present.sequences[0].tracks[0].clips.size(), 2u);  // the step undone
}

TEST(Rebase, AClashIsRefusedAndNothingChanges) {
    const types::ProjectState before = small_project();
    types::ProjectState after = before;
    after.sequences.front().name = "Nest result";
    const SnapshotStep step = nest_like(before, after);
    types::ProjectState present = after;
    present.sequences.front().name = "Theirs";
    const std::string text = text_of(present);
    auto prepared = prepare_history(present, step.undo, step.redo);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(reason(prepared.error()), "This edit conflicts with changes from another editor");
    EXPECT_EQ(text_of(present), text);

    EXPECT_EQ(reason(prepare_history(present, step.undo, {}).error()), "Snapshot history has no matching edit");
}

TEST(Rebase, ReinsertingASequenceThatExistsIsRefused) {
    types::ProjectState present = small_project();
    const auto existing = std::make_shared<const types::Sequence>(present.sequences[1]);
    auto r = prepare_history(present, {ua::InsertSequence{existing->id, 1, existing}},
                             {ua::RemoveSequence{existing->id}});
    EXPECT_EQ(reason(r.error()), "This sequence already exists after another editor's change");
}

TEST(Rebase, ACommandWhoseClipIsGoneIsRefusedBeforeAnything) {
    types::ProjectState present = small_project();
    const auto seq = present.sequences.front().id;
    auto r = prepare_history(present, {state::sequence_command_action(seq, edit::MoveClip{uid(77), uid(1), sec(1)})},
                             {});
    ASSERT_FALSE(r);
    EXPECT_NE(reason(r.error()).find(uid(77).to_string()), std::string::npos) << reason(r.error());
}

TEST(Rebase, AStepThatDoesNotRoundTripIsRefused) {
    types::ProjectState present = small_project();
    const auto seq = present.sequences.front().id;
    // The counterpart does not undo the action.
    auto r = prepare_history(present, {state::sequence_command_action(seq, edit::SetTrackName{uid(1), "a"})},
                             {state::sequence_command_action(seq, edit::SetTrackName{uid(1), "b"})});
    EXPECT_EQ(reason(r.error()), "This undo conflicts with changes from another editor; their work was kept");
}

TEST(RecordApplied, EditsOrWholeStateReverts) {
    auto app = state::app::testing::make_main_state();
    const types::ProjectState before = small_project();
    types::ProjectState after = before;
    after.sequences.front().tracks[0].name = "renamed";
    const auto seq = before.sequences.front().id;
    const auto other = before.sequences[1].id;
    ASSERT_TRUE(record_applied(*app, before, after,
                               {state::command_action(edit::SetTrackName{uid(1), "renamed"}),
                                ua::RenameMedia{uid(900), "x"},
                                state::sequence_command_action(other, edit::SetTrackName{uid(9), "y"})}));
    auto entries = app->project.timeline_journal()->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].sequence_id, seq);
    EXPECT_EQ(entries[0].action.kind(), "Edit");
    EXPECT_EQ(entries[1].sequence_id, other);

    types::ProjectState no_active = before;
    no_active.active_sequence_id.reset();
    auto r = record_applied(*app, no_active, after,
                            {state::sequence_command_action(other, edit::SetTrackName{uid(9), "y"}),
                             state::command_action(edit::SetTrackName{uid(1), "z"})});
    EXPECT_EQ(reason(r.error()), "History has no target sequence");
    EXPECT_EQ(app->project.timeline_journal()->size(), 3u);  // the earlier push stays

    // A re-insertion is recorded as the sequence created again at its place;
    // the list then already stands in its new order.
    app->project.timeline_journal()->clear(after);
    types::ProjectState removed = before;
    removed.sequences.pop_back();
    ASSERT_TRUE(record_applied(*app, removed, before,
                               {ua::InsertSequence{seq, 1, std::make_shared<const types::Sequence>(before.sequences[1])}}));
    entries = app->project.timeline_journal()->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].action.kind(), "Create");
    EXPECT_EQ(entries[0].sequence_id, other);
}

}  // namespace
}  // namespace tavik::commands::sequence_undo::rebase
