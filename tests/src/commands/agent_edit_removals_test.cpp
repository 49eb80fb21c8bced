// The page's preview of a staged agent edit: how many objects its batches
// would take off the active sequence, with nothing real changed.

#include "commands/agent_edit_removals.hpp"

#include "src/commands/sequence/sequence_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"

namespace tavik::commands::agent_tools {
namespace {

using namespace state::editor::clip_fixture;
using json = nlohmann::json;
using types::TrackType;

class AgentEditRemovals : public sequence::testing::SequenceCommandFixture {
protected:
    void SetUp() override {
        SequenceCommandFixture::SetUp();
        const auto registered = register_edit_removal_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        set_project([](types::ProjectState& p) {
            types::Sequence s = state::editor::clip_fixture::sequence(
                {track(1, TrackType::Video, {text(10, 1, sec(0), sec(2)), text(11, 1, sec(2), sec(4)),
                                             text(12, 1, sec(4), sec(6))})});
            s.id = uid(100);
            p.sequences.push_back(s);
            p.active_sequence_id = uid(100);
        });
    }
    static json remove(std::initializer_list<int> ids) {
        json clip_ids = json::array();
        for (int id : ids) clip_ids.push_back(uid(id).to_string());
        return {{"type", "RemoveClips"}, {"clip_ids", clip_ids}, {"ripple", false}};
    }
};

TEST_F(AgentEditRemovals, BatchesRunInOrderOnOneScratchCopyAndNothingRealChanges) {
    const auto clips_left = [this] { return project().sequences[0].tracks[0].clips.size(); };
    EXPECT_EQ(ok("agent_edit_timeline_removals", {{"batches", json::array({json::array({remove({10})}),
                                                                           json::array({remove({11, 12})})})}}),
              3);
    EXPECT_EQ(ok("agent_edit_timeline_removals", {{"batches", json::array()}}), 0);
    EXPECT_EQ(clips_left(), 3u);
    EXPECT_TRUE(undo_labels().empty());

    // The second batch sees the first one's result: removing clip 10 again fails.
    const std::string twice = call("agent_edit_timeline_removals",
                                   {{"batches", json::array({json::array({remove({10})}), json::array({remove({10})})})}});
    EXPECT_TRUE(twice.starts_with("error:")) << twice;
    EXPECT_TRUE(call("agent_edit_timeline_removals", {{"batches", json::array({remove({10})})}}).starts_with("error:"));
    EXPECT_EQ(clips_left(), 3u);
}

// A clip removed in one batch and added back under its id in a later one was
// still replaced: the preview counts it, as the real edit's gate does.
TEST_F(AgentEditRemovals, RemovedThenReaddedUnderItsIdStillCounts) {
    const json readd = {{"type", "AddTextClip"}, {"clip_id", uid(10).to_string()}, {"track_id", uid(1).to_string()},
                        {"timeline_in", "00:00:00:00"}, {"timeline_out", "00:00:02:00"}, {"content", "again"}};
    EXPECT_EQ(ok("agent_edit_timeline_removals",
                 {{"batches", json::array({json::array({remove({10})}), json::array({readd})})}}),
              1);
    EXPECT_EQ(ok("agent_edit_timeline_removals", {{"batches", json::array({json::array({remove({10}), readd})})}}), 1);
    EXPECT_EQ(project().sequences[0].tracks[0].clips.size(), 3u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools
