// Live edits that lost their final command are committed: by a page reload
// (all of them) or after the idle bound, as one journal "Edit" and one undo
// entry whose undo restores the state from before the drag.

#include "sequence/undo/live_edit.hpp"

#include <gtest/gtest.h>

#include "sequence/undo/apply.hpp"
#include "src/commands/sequence_undo/undo_fixture.hpp"
#include "state/timeline_journal.hpp"

namespace tavik::commands::sequence_undo {
namespace {

using namespace testing;

TEST(LiveEdits, ClosedByReloadOrIdlenessAsOrdinaryEdits) {
    auto app = state::app::testing::make_main_state();
    run([&]() -> runtime::Task<void> {
        auto project = co_await app->project.project.write();
        *project = small_project();
    }());
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const std::string start = project_text(*app);
    // A drag of a track's name: two transient steps applied live.
    run([&]() -> runtime::Task<void> {
        auto project = co_await app->project.project.write();
        auto& s = project->sequences.front();
        auto first = state::editor::SequenceEditor::apply(s, edit::SetTrackName{uid(1), "d1"});
        app->project.timeline_journal()->preview(*project, s.id, edit::SetTrackName{uid(1), "d1"}, *first, t0);
        auto second = state::editor::SequenceEditor::apply(s, edit::SetTrackName{uid(1), "d2"});
        app->project.timeline_journal()->preview(*project, s.id, edit::SetTrackName{uid(1), "d2"}, *second, t0);
    }());
    EXPECT_EQ(app->project.timeline_journal()->live_edit_count(), 1u);
    EXPECT_EQ(*run(close_live_edits(*app, LiveEditClose::idle, t0 + std::chrono::seconds(9))), 0u);
    EXPECT_EQ(*run(close_live_edits(*app, LiveEditClose::idle, t0 + kLiveEditIdleBound)), 1u);
    EXPECT_EQ(app->project.timeline_journal()->live_edit_count(), 0u);
    const auto entries = app->project.timeline_journal()->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].action.kind(), "Edit");

    // The entry undoes to before the drag.
    run([&]() -> runtime::Task<void> {
        auto stack = co_await app->project.undo.lock();
        EXPECT_EQ(stack->size(), 1u);
        EXPECT_EQ(stack->entries()[0].label, "SetTrackName");
        auto project = co_await app->project.project.write();
        auto r = apply_actions(*project, stack->entries()[0].undo);
        EXPECT_TRUE(r);
    }());
    EXPECT_EQ(project_text(*app), start);

    // A page reload closes whatever is open, idle or not.
    run([&]() -> runtime::Task<void> {
        auto project = co_await app->project.project.write();
        auto& s = project->sequences.front();
        auto inv = state::editor::SequenceEditor::apply(s, edit::SetTrackName{uid(2), "x"});
        app->project.timeline_journal()->preview(*project, s.id, edit::SetTrackName{uid(2), "x"}, *inv);
    }());
    EXPECT_EQ(*run(close_live_edits(*app, LiveEditClose::all)), 1u);
    EXPECT_FALSE(app->project.timeline_journal()->has_live_edits());
}

}  // namespace
}  // namespace tavik::commands::sequence_undo
