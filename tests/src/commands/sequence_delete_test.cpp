// Inspecting and deleting sequences: nested usage, the next active
// sequence, and the undo entry that puts a deleted sequence back.

#include "commands/sequence_delete.hpp"

#include "commands/sequence_undo/sequence_undo.hpp"

#include "src/commands/sequence/sequence_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"

namespace tavik::commands::sequence_delete {
namespace {

using namespace state::editor::clip_fixture;
using state::editor::clip_fixture::media;
using json = nlohmann::json;
using types::TrackType;

types::clip::NestedClip nested(int id, int track, int ref) {
    types::clip::NestedClip n;
    n.id = uid(id);
    n.track_id = uid(track);
    n.timeline_out = sec(1);
    n.sequence_ref = uid(ref);
    return n;
}

class SequenceDelete : public sequence::testing::SequenceCommandFixture {
protected:
    // A (101) holds two nested clips of C, B (102) one, C (103) one of itself.
    void SetUp() override {
        SequenceCommandFixture::SetUp();
        set_project([](types::ProjectState& p) {
            const char* names[] = {"A", "B", "C"};
            for (int n : {1, 2, 3}) {
                types::Sequence s = state::editor::clip_fixture::sequence({track(10 * n, TrackType::Video)});
                s.id = uid(100 + n);
                s.name = names[n - 1];
                p.sequences.push_back(s);
            }
            p.sequences[0].tracks[0].clips = {nested(1, 10, 103), nested(2, 10, 103)};
            p.sequences[1].tracks[0].clips = {nested(3, 20, 103)};
            p.sequences[2].tracks[0].clips = {nested(4, 30, 103)};
            p.active_sequence_id = uid(102);
        });
    }
    std::string del(int n) { return call("delete_sequence", {{"sequenceId", uid(n).to_string()}}); }
    static std::string id(int n) { return "json:\"" + uid(n).to_string() + "\""; }
};

TEST_F(SequenceDelete, InspectionCountsDirectReferencesElsewhere) {
    EXPECT_EQ(ok("inspect_sequence_delete", {{"sequenceId", uid(103).to_string()}}),
              (json{{"nestedClipCount", 3}, {"referencingSequenceNames", {"A", "B"}}, {"isActive", false}}));
    EXPECT_EQ(ok("inspect_sequence_delete", {{"sequenceId", uid(102).to_string()}})["isActive"], true);
    EXPECT_EQ(call("inspect_sequence_delete", {{"sequenceId", "x"}}), rejected("Invalid sequence ID: x"));
    EXPECT_EQ(call("inspect_sequence_delete", {{"sequenceId", uid(404).to_string()}}),
              rejected("Sequence " + uid(404).to_string() + " not found"));
}

TEST_F(SequenceDelete, TheNextActiveSequenceFollowsTheList) {
    EXPECT_EQ(del(102), id(103));  // active in the middle: the one now at its place
    EXPECT_EQ(del(103), id(101));  // active and last: the one before
    EXPECT_EQ(del(101), "json:null");
    EXPECT_FALSE(project().active_sequence_id);
    EXPECT_EQ(undo_labels(), (std::vector<std::string>(3, "Delete Sequence")));
    EXPECT_EQ(journal().size(), 3u);
    const auto m = marks();
    EXPECT_TRUE(m.project_header);
    EXPECT_TRUE(m.meta);
    EXPECT_TRUE(m.sequences.empty());
}

TEST_F(SequenceDelete, RefusesNothingAndRecordsNothingForAnUnknownId) {
    EXPECT_EQ(del(101), id(102));  // not active: the active one stays
    EXPECT_EQ(project().sequences[1].tracks[0].clips.size(), 1u);  // the nested clips stay
    EXPECT_EQ(del(404), id(102));
    EXPECT_EQ(undo_labels().size(), 1u);
    EXPECT_EQ(journal().size(), 1u);
    EXPECT_EQ(call("delete_sequence", {{"sequenceId", "x"}}), rejected("Invalid sequence ID: x"));
}

TEST_F(SequenceDelete, TheUndoEntryPutsTheSequenceBackWhole) {
    const types::Sequence deleted = project().sequences[1];
    del(102);
    const auto actions = runtime::block_on([](state::app::AppState& s) -> runtime::Task<state::UndoActions> {
        auto stack = co_await s.project.undo.lock();
        co_return stack->entries().back().undo;
    }(app_state()));
    ASSERT_EQ(actions.size(), 1u);
    const auto* insert = actions[0].project_as<state::undo_action::InsertSequence>();
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->index, 1u);
    EXPECT_EQ(insert->active_sequence_id, uid(102));
    EXPECT_EQ(*insert->sequence, deleted);
}

TEST_F(SequenceDelete, UndoRestoresTheSequenceAndTheActiveOneOfThatTime) {
    ASSERT_TRUE(sequence_undo::register_commands(dispatcher_));
    const types::Sequence deleted = project().sequences[0];
    const auto ids = [&] {
        std::vector<utils::Uuid> out;
        for (const auto& s : project().sequences) out.push_back(s.id);
        return out;
    };
    EXPECT_EQ(del(101), id(102));
    ok("set_active_sequence", {{"sequenceId", uid(103).to_string()}});
    ok("undo", json::object());
    EXPECT_EQ(ids(), (std::vector{uid(101), uid(102), uid(103)}));
    EXPECT_EQ(tavik::json::to_text(project().sequences[0]), tavik::json::to_text(deleted));
    EXPECT_EQ(project().active_sequence_id, uid(102));
    ok("redo", json::object());
    EXPECT_EQ(ids(), (std::vector{uid(102), uid(103)}));
    EXPECT_EQ(project().active_sequence_id, uid(102));
}

}  // namespace
}  // namespace tavik::commands::sequence_delete
