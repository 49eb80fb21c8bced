// The undo stack: trimming, the redo tail, groups and marks, clearing,
// removing trash entries, the history rows, and the sharing of snapshot parts.

#include "state/undo.hpp"

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "state/undo_action.hpp"

namespace tavik::state {
namespace {

namespace ua = undo_action;

utils::Uuid uid(int n) {
    utils::Uuid::Bytes b{};
    b[6] = 0x40;
    b[8] = 0x80;
    b[15] = static_cast<std::uint8_t>(n);
    return utils::Uuid(b);
}

// One action that names `n`, to tell blocks apart.
UndoAction tag(int n) { return ua::RemoveSequence{uid(n)}; }

std::vector<int> tags(const UndoActions& actions) {
    std::vector<int> out;
    for (const auto& a : actions) out.push_back(a.project_as<ua::RemoveSequence>()->sequence_id.bytes()[15]);
    return out;
}

TEST(UndoStack, TrimsTheOldestBeyondTheLimitAndKeepsGroupStartInStep) {
    UndoStack stack(100);
    for (int i = 0; i < 100; ++i) stack.push("e" + std::to_string(i), {}, {});
    stack.begin_sequence_group("turn", std::nullopt);  // group_start 100
    EXPECT_EQ(stack.group_start(), 100u);
    stack.push("e100", {}, {});
    EXPECT_EQ(stack.size(), 100u);
    EXPECT_EQ(stack.current(), 100u);
    EXPECT_EQ(stack.entries().front().label, "e1");
    EXPECT_EQ(stack.group_start(), 99u);

    UndoStack small(2);
    small.push("a", {}, {});
    small.push("b", {}, {});
    small.push("c", {}, {});
    EXPECT_EQ(small.group_start(), 0u);  // never below 0
}

TEST(UndoStack, PushAfterUndosDropsTheRedoTail) {
    UndoStack stack(100);
    for (int i = 0; i < 5; ++i) stack.push("e" + std::to_string(i), {}, {});
    stack.set_current(3);
    stack.push("new", {}, {});
    ASSERT_EQ(stack.size(), 4u);
    EXPECT_EQ(stack.entries()[3].label, "new");
    EXPECT_EQ(stack.current(), 4u);
}

TEST(UndoStack, AGroupBecomesOneEntryWithOrderedBlocks) {
    auto waiter = std::make_shared<runtime::Notify>();
    UndoStack stack(100, waiter);
    stack.push("before", {}, {});
    stack.begin_sequence_group("Agent turn", uid(7));
    stack.begin_sequence_group("inner label", std::nullopt);
    EXPECT_EQ(stack.open_bookends().size(), 2u);
    stack.push_to_group({tag(1), tag(2)}, {tag(11), tag(12)});
    stack.push_to_group({tag(3)}, {tag(13)});
    stack.finish_group_level();
    EXPECT_EQ(stack.size(), 1u);  // not yet: one level still open
    stack.push_to_group({tag(4)}, {tag(14), tag(15)});
    stack.finish_group_level();
    ASSERT_EQ(stack.size(), 2u);
    const UndoEntry& e = stack.entries()[1];
    EXPECT_EQ(e.label, "Agent turn");
    EXPECT_EQ(tags(e.redo), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(tags(e.undo), (std::vector<int>{14, 15, 13, 11, 12}));
    EXPECT_EQ(stack.current(), 2u);
    EXPECT_FALSE(stack.pending_group());
    // Closing the outermost level woke the waiter once.
    runtime::block_on([&]() -> runtime::Task<void> { co_await waiter->notified(); }());
}

TEST(UndoStack, AnEmptyGroupLeavesNoEntryButWakes) {
    auto waiter = std::make_shared<runtime::Notify>();
    UndoStack stack(100, waiter);
    stack.begin_sequence_group("nothing", std::nullopt);
    stack.finish_group_level();
    EXPECT_TRUE(stack.empty());
    runtime::block_on([&]() -> runtime::Task<void> { co_await waiter->notified(); }());
    // Without a group the change is dropped.
    stack.push_to_group({tag(1)}, {tag(2)});
    EXPECT_TRUE(stack.empty());
}

TEST(UndoStack, MarksRollBackPartOfTheOpenGroup) {
    UndoStack stack(100);
    EXPECT_FALSE(stack.mark());
    EXPECT_TRUE(stack.reverse_since_mark(0).empty());
    stack.begin_sequence_group("turn", std::nullopt);
    stack.push_to_group({tag(1)}, {tag(11)});
    const UndoMark mark = *stack.mark();
    stack.push_to_group({tag(2), tag(3)}, {tag(12), tag(13)});
    EXPECT_EQ(tags(stack.reverse_since_mark(mark.undo)), (std::vector<int>{12, 13}));
    EXPECT_TRUE(stack.reverse_since_mark(99).empty());
    stack.truncate_group(mark.redo, mark.undo);
    EXPECT_EQ(tags(stack.pending_group()->redo), (std::vector<int>{1}));
    EXPECT_EQ(tags(stack.pending_group()->undo), (std::vector<int>{11}));
}

TEST(UndoStack, ClearDiscardsAnOpenGroup) {
    UndoStack stack(100);
    stack.push("a", {}, {});
    stack.begin_sequence_group("turn", std::nullopt);
    stack.push_to_group({tag(1)}, {tag(2)});
    stack.clear();
    EXPECT_TRUE(stack.empty());
    EXPECT_EQ(stack.current(), 0u);
    EXPECT_EQ(stack.group_depth(), 0u);
    EXPECT_TRUE(stack.open_bookends().empty());
    EXPECT_FALSE(stack.pending_group());
    EXPECT_EQ(stack.group_start(), 0u);  // the new history starts with no group
    stack.finish_group_level();          // depth 0: nothing happens
    EXPECT_TRUE(stack.empty());
    stack.push("b", {}, {});
    EXPECT_LT(stack.group_start(), stack.current());
}

TEST(UndoStack, RemovingATrashBatchDropsItsEntriesAndShiftsPositions) {
    using commands::project::trash_storage::ProjectFileTrashBatch;
    ProjectFileTrashBatch batch;
    batch.operation_id = uid(50);
    UndoStack stack(100);
    stack.push("a", {}, {});
    stack.push("trash", {ua::RequarantineTrash{batch}}, {ua::RestoreTrash{batch}});
    stack.push("b", {}, {});
    stack.push("c", {}, {});
    stack.begin_sequence_group("turn", std::nullopt);  // group_start 4
    stack.set_current(3);
    stack.remove_project_file_trash(uid(51));
    EXPECT_EQ(stack.size(), 4u);
    stack.remove_project_file_trash(uid(50));
    ASSERT_EQ(stack.size(), 3u);
    EXPECT_EQ(stack.entries()[1].label, "b");
    EXPECT_EQ(stack.current(), 2u);
    EXPECT_EQ(stack.group_start(), 3u);
}

TEST(UndoStack, HistoryRowsAndTimestamps) {
    UndoStack stack(100);
    EXPECT_TRUE(stack.history().empty());
    EXPECT_EQ(stack.history_answer().current, 0u);
    using namespace std::chrono;
    EXPECT_EQ(timestamp_ms(json::UtcDateTime{nanoseconds{1'500'999'999}}), 1500);
    EXPECT_EQ(timestamp_ms(json::UtcDateTime{nanoseconds{-1}}), -1);  // before 1970: towards the past
    const auto before = system_clock::now();
    stack.push("Nest Clips", {}, {});
    const auto rows = stack.history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label, "Nest Clips");
    EXPECT_GE(rows[0].timestamp_ms, duration_cast<milliseconds>(before.time_since_epoch()).count());
}

types::ProjectState project_with(int sequences) {
    types::ProjectState p;
    for (int i = 0; i < sequences; ++i) {
        types::Sequence s;
        s.id = uid(i + 1);
        s.name = "S" + std::to_string(i);
        p.sequences.push_back(s);
    }
    types::MediaItem m;
    m.id = uid(90);
    m.file_path = "/m/a.mov";
    p.media_items.push_back(m);
    return p;
}

TEST(UndoStack, SnapshotsShareWhatDidNotChange) {
    UndoStack stack(100);
    types::ProjectState state = project_with(3);
    ProjectSnapshot first = stack.snapshot(state);
    stack.push("one", {ua::ReplaceProjectState{first}}, {ua::ReplaceProjectState{first}});
    state.sequences[1].name = "renamed";
    ProjectSnapshot second = stack.snapshot(state);
    EXPECT_EQ(second.sequences[0], first.sequences[0]);  // the same object
    EXPECT_NE(second.sequences[1], first.sequences[1]);
    EXPECT_EQ(second.media_items, first.media_items);
    EXPECT_EQ(second.to_state().sequences[1].name, "renamed");

    // Snapshots made without the stack are shared when pushed.
    ProjectSnapshot outside = ProjectSnapshot::capture(state);
    stack.push("two", {ua::ReplaceProjectState{outside}}, {});
    const auto& held = std::get<ua::ReplaceProjectState>(stack.entries()[1].redo[0]).state;
    EXPECT_EQ(held.sequences[0], first.sequences[0]);
    EXPECT_EQ(held.sequences[1], second.sequences[1]);
    EXPECT_EQ(held.media_items, first.media_items);
}

}  // namespace
}  // namespace tavik::state
