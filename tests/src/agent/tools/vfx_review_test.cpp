// Approving, rejecting and comparing a staged VFX take through the
// dispatcher: the user's decision only when staged, the take moved over the
// source or removed, the emptied preview track retired in the same undo
// group, the record's status, and compare as a plain visibility edit.

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "sequence/sequence_edit.hpp"
#include "src/commands/sequence/sequence_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"

namespace tavik::commands::agent_tools {
namespace {

using json = nlohmann::json;
using namespace state::editor::clip_fixture;
using types::TrackType;

class VfxReview : public commands::sequence::testing::SequenceCommandFixture {
protected:
    void SetUp() override {
        SequenceCommandFixture::SetUp();
        set_project([](types::ProjectState& p) {
            types::Track preview = track(2, TrackType::Video, {state::editor::clip_fixture::media(20, 2, sec(2), sec(4))});
            preview.name = "VFX Preview";
            types::Sequence s = state::editor::clip_fixture::sequence(
                {track(1, TrackType::Video, {state::editor::clip_fixture::media(10, 1, sec(0), sec(6))}), preview});
            s.id = uid(100);
            p.sequences.push_back(s);
            p.active_sequence_id = uid(100);
            types::VfxPreview record;
            record.id = uid(70);
            record.sequence_id = uid(100);
            record.clip_id = uid(20);
            record.preview_track_id = uid(2);
            record.source_clip_id = uid(10);
            record.source_track_id = uid(1);
            record.media_id = uid(900);
            record.prompt = "add rain";
            record.model = "m";
            p.project_settings.vfx_previews.push_back(record);
        });
    }
    ToolOutcome run(std::string name, json args, bool staged) {
        return runtime::block_on(
            dispatch_tool(ToolCall{std::move(name), args.dump(), &app_, sessions_->main()->shared_state(), {}, staged}));
    }
    static std::string refusal(const ToolOutcome& outcome) {
        EXPECT_TRUE(outcome.is_error) << outcome.result;
        return json::parse(outcome.result).value("error", outcome.result);
    }
    const types::Sequence& active(const types::ProjectState& p) const { return p.sequences.front(); }
    const json kId = {{"preview_id", uid(70).to_string()}};
};

TEST_F(VfxReview, ApproveIsTheUsersDecisionAndOneUndoStep) {
    const std::string before = project_text();
    EXPECT_EQ(refusal(run("approve_vfx_preview", kId, false)),
              "Agent tool rejected: approve_vfx_preview is the user's decision: stage it via propose_changes and apply "
              "only after Accept");
    EXPECT_EQ(project_text(), before);
    EXPECT_TRUE(undo_labels().empty());

    const ToolOutcome approved = run("approve_vfx_preview", kId, true);
    ASSERT_FALSE(approved.is_error) << approved.result;
    const json answer = json::parse(approved.result);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["preview_track_retired"], true);
    EXPECT_EQ(answer["preview"]["status"], "approved");
    EXPECT_EQ(answer["preview"]["clip_present"], true);
    EXPECT_FALSE(answer["preview"]["decided_at"].is_null());

    const types::ProjectState after = project();
    ASSERT_EQ(active(after).tracks.size(), 1u) << "the emptied preview track is gone";
    bool take_on_source = false;
    for (const auto& item : active(after).tracks[0].clips) {
        if (const auto* clip = item.get_if<tavik::types::clip::Clip>(); clip && clip->id == uid(20)) {
            take_on_source = clip->timeline_in == sec(2);
        }
    }
    EXPECT_TRUE(take_on_source);
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Approve VFX preview"});
    EXPECT_EQ(group_depth(), 0u);
    EXPECT_EQ(after.project_settings.vfx_previews[0].status, types::VfxPreviewStatus::Approved);

    EXPECT_EQ(refusal(run("approve_vfx_preview", kId, true)),
              "Agent tool rejected: VFX preview " + uid(70).to_string() + " is already Approved");
    EXPECT_EQ(refusal(run("compare_vfx_preview", {{"preview_id", uid(70).to_string()}, {"show", "after"}}, false)),
              "Agent tool rejected: VFX preview " + uid(70).to_string() +
                  " is Approved; only a staged preview can be compared");
}

TEST_F(VfxReview, OneUndoBringsBackTheTakeAndItsTrack) {
    const std::string before = project_text();
    ASSERT_FALSE(run("approve_vfx_preview", kId, true).is_error);
    auto undone = runtime::block_on(commands::sequence_undo::undo(sessions_->main()));
    ASSERT_TRUE(undone) << undone.error().to_string();
    const types::ProjectState back = project();
    ASSERT_EQ(active(back).tracks.size(), 2u);
    EXPECT_EQ(active(back).tracks[1].clips.size(), 1u);
    // The decision itself is not part of the timeline's history.
    EXPECT_EQ(back.project_settings.vfx_previews[0].status, types::VfxPreviewStatus::Approved);
}

// An approve and a reject of the same take at once: one decides, the other
// finds it decided, and the take is neither moved and then deleted nor
// counted twice.
TEST_F(VfxReview, ConcurrentApproveAndRejectDecideOnce) {
    auto state = sessions_->main()->shared_state();
    std::future<ToolOutcome> approving;
    std::future<ToolOutcome> rejecting;
    {
        // Both get past their first look at the record, then wait on the history.
        std::optional<commands::sequence::HistoryLock> held;
        runtime::block_on([](state::app::AppState& s,
                             std::optional<commands::sequence::HistoryLock>& out) -> runtime::Task<void> {
            out.emplace(co_await commands::sequence::HistoryLock::take(s));
        }(*state, held));
        const auto start = [&](std::string tool) {
            return asio::co_spawn(runtime::async_pool(),
                                  dispatch_tool(ToolCall{std::move(tool), kId.dump(), &app_, state, {}, true}),
                                  asio::use_future);
        };
        approving = start("approve_vfx_preview");
        rejecting = start("reject_vfx_preview");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const ToolOutcome approved = approving.get();
    const ToolOutcome rejected = rejecting.get();
    ASSERT_NE(approved.is_error, rejected.is_error) << approved.result << " / " << rejected.result;
    const ToolOutcome& refused = approved.is_error ? approved : rejected;
    EXPECT_NE(refusal(refused).find(" is already "), std::string::npos) << refused.result;
    const types::ProjectState after = project();
    const auto status = after.project_settings.vfx_previews[0].status;
    std::size_t takes = 0;
    for (const auto& t : active(after).tracks) {
        for (const auto& item : t.clips) {
            if (const auto* clip = item.get_if<tavik::types::clip::Clip>(); clip && clip->id == uid(20)) ++takes;
        }
    }
    EXPECT_EQ(takes, status == types::VfxPreviewStatus::Approved ? 1u : 0u);
    EXPECT_EQ(undo_labels().size(), 1u);
    EXPECT_EQ(group_depth(), 0u);
}

TEST_F(VfxReview, AGoneTakeIsRefusedByApproveButRejectedAnyway) {
    set_project([](types::ProjectState& p) { p.sequences.front().tracks[1].clips.clear(); });
    EXPECT_EQ(refusal(run("approve_vfx_preview", kId, true)),
              "Agent tool rejected: preview clip " + uid(20).to_string() + " is gone; re-stage the result");
    EXPECT_EQ(group_depth(), 0u);
    EXPECT_EQ(project().project_settings.vfx_previews[0].status, types::VfxPreviewStatus::Staged);
    EXPECT_TRUE(undo_labels().empty());

    const ToolOutcome rejected = run("reject_vfx_preview", kId, true);
    ASSERT_FALSE(rejected.is_error) << rejected.result;
    EXPECT_EQ(json::parse(rejected.result)["preview_track_retired"], true);
    EXPECT_EQ(active(project()).tracks.size(), 1u);
    EXPECT_EQ(project().project_settings.vfx_previews[0].status, types::VfxPreviewStatus::Rejected);
}

TEST_F(VfxReview, RejectTakesTheTakeOffAndRetiresItsTrack) {
    const ToolOutcome rejected = run("reject_vfx_preview", kId, true);
    ASSERT_FALSE(rejected.is_error) << rejected.result;
    const json answer = json::parse(rejected.result);
    EXPECT_EQ(answer["preview"]["status"], "rejected");
    EXPECT_EQ(answer["preview"]["clip_present"], false);
    EXPECT_EQ(answer["preview_track_retired"], true);
    const types::ProjectState after = project();
    ASSERT_EQ(active(after).tracks.size(), 1u);
    EXPECT_EQ(active(after).tracks[0].clips.size(), 1u) << "the source clip stays whole";
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Reject VFX preview"});
}

TEST_F(VfxReview, CompareTogglesThePreviewTrackAndRefusesBadArguments) {
    const ToolOutcome hidden = run("compare_vfx_preview", {{"preview_id", uid(70).to_string()}, {"show", "before"}}, false);
    ASSERT_FALSE(hidden.is_error) << hidden.result;
    EXPECT_EQ(hidden.result, R"({"ok":true,"preview_id":")" + uid(70).to_string() +
                                 R"(","preview_track_visible":false,"showing":"before"})");
    EXPECT_FALSE(active(project()).tracks[1].is_visible);
    ASSERT_FALSE(run("compare_vfx_preview", {{"preview_id", uid(70).to_string()}, {"show", "after"}}, false).is_error);
    EXPECT_TRUE(active(project()).tracks[1].is_visible);
    EXPECT_EQ(undo_labels().size(), 2u);

    const std::string before = project_text();
    struct Case {
        std::string tool;
        json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"compare_vfx_preview", {{"preview_id", uid(70).to_string()}, {"show", "After"}},
         "Agent tool rejected: show must be \"before\" or \"after\", got \"After\""},
        {"compare_vfx_preview", {{"preview_id", "x"}, {"show", "after"}}, "Agent tool rejected: invalid preview_id: x"},
        {"reject_vfx_preview", {{"preview_id", uid(71).to_string()}},
         "Agent tool rejected: VFX preview " + uid(71).to_string() + " not found"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(run(c.tool, c.args, true)), c.error) << c.args;
    const std::string missing = refusal(run("approve_vfx_preview", json::object(), true));
    EXPECT_TRUE(missing.starts_with("invalid args for approve_vfx_preview: ")) << missing;
    EXPECT_NE(missing.find("preview_id"), std::string::npos) << missing;
    EXPECT_EQ(project_text(), before);
    EXPECT_EQ(undo_labels().size(), 2u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools
