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
    // The arguments of one staged edit_timeline call.
    static json staged(json commands) { return {{"commands", std::move(commands)}, {"label", "tidy"}}; }
    static json remove(std::initializer_list<int> ids) {
        json clip_ids = json::array();
        for (int id : ids) clip_ids.push_back(uid(id).to_string());
        return {{"type", "RemoveClips"}, {"clip_ids", clip_ids}, {"ripple", false}};
    }
};

TEST_F(AgentEditRemovals, CallsRunInOrderOnOneScratchCopyAndNothingRealChanges) {
    const auto clips_left = [this] { return project().sequences[0].tracks[0].clips.size(); };
    EXPECT_EQ(ok("agent_edit_timeline_removals",
                 {{"calls", json::array({staged(json::array({remove({10})})), staged(json::array({remove({11, 12})}))})}}),
              3);
    EXPECT_EQ(ok("agent_edit_timeline_removals", {{"calls", json::array()}}), 0);
    // The array form of the arguments reads the same.
    EXPECT_EQ(ok("agent_edit_timeline_removals",
                 {{"calls", json::array({json::array({json::array({remove({10})}), nullptr})})}}),
              1);
    EXPECT_EQ(clips_left(), 3u);
    EXPECT_TRUE(undo_labels().empty());

    // The second call sees the first one's result: removing clip 10 again fails.
    const std::string twice = call("agent_edit_timeline_removals",
                                   {{"calls", json::array({staged(json::array({remove({10})})),
                                                           staged(json::array({remove({10})}))})}});
    EXPECT_TRUE(twice.starts_with("error:")) << twice;
    EXPECT_NE(twice.find("commands[0] (RemoveClips): "), std::string::npos) << twice;
    const std::string unread = call("agent_edit_timeline_removals", {{"calls", json::array({json{{"label", "x"}}})}});
    EXPECT_NE(unread.find("invalid args for edit_timeline: missing field `commands`"), std::string::npos) << unread;
    EXPECT_EQ(clips_left(), 3u);
}

// What a first call adds and a second call removes was never the user's.
TEST_F(AgentEditRemovals, WhatAnEarlierCallAddedIsNotCounted) {
    const json add = {{"type", "AddTextClip"}, {"clip_id", uid(20).to_string()}, {"track_id", uid(1).to_string()},
                      {"timeline_in", "00:00:08:00"}, {"timeline_out", "00:00:09:00"}, {"content", "new"}};
    EXPECT_EQ(ok("agent_edit_timeline_removals",
                 {{"calls", json::array({staged(json::array({add})), staged(json::array({remove({20})}))})}}),
              0);
}

// A clip removed in one call and added back under its id in a later one was
// still replaced: the preview counts it, as the real edit's gate does.
TEST_F(AgentEditRemovals, RemovedThenReaddedUnderItsIdStillCounts) {
    const json readd = {{"type", "AddTextClip"}, {"clip_id", uid(10).to_string()}, {"track_id", uid(1).to_string()},
                        {"timeline_in", "00:00:00:00"}, {"timeline_out", "00:00:02:00"}, {"content", "again"}};
    EXPECT_EQ(ok("agent_edit_timeline_removals",
                 {{"calls", json::array({staged(json::array({remove({10})})), staged(json::array({readd}))})}}),
              1);
    EXPECT_EQ(ok("agent_edit_timeline_removals", {{"calls", json::array({staged(json::array({remove({10}), readd}))})}}),
              1);
    EXPECT_EQ(project().sequences[0].tracks[0].clips.size(), 3u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools
