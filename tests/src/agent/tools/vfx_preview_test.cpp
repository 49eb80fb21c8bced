// Staging an AI visual-effect take and listing the takes through the
// dispatcher: where the take lands and for how long, the refusals that
// change nothing, the "VFX Preview" track made once and reused, the undo
// group, and what the list says after approvals, rejections and a deleted
// clip.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/sequence/sequence_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"

namespace tavik::commands::agent_tools {
namespace {

using json = nlohmann::json;
using namespace state::editor::clip_fixture;
using types::TrackType;

// A 5-second media clip (id 10) on video track 1 from 0 s, a text clip (id
// 30) on video track 3, and generated media 901 of 10 s in the bin.
class VfxStage : public commands::sequence::testing::SequenceCommandFixture {
protected:
    void SetUp() override {
        SequenceCommandFixture::SetUp();
        set_project([](types::ProjectState& p) {
            types::Sequence s = state::editor::clip_fixture::sequence(
                {track(1, TrackType::Video, {state::editor::clip_fixture::media(10, 1, sec(0), sec(5))}),
                 track(3, TrackType::Video, {text(30, 3, sec(0), sec(2))})});
            s.id = uid(100);
            p.sequences.push_back(s);
            p.active_sequence_id = uid(100);
            types::MediaItem generated;
            generated.id = uid(901);
            generated.file_name = "rain.mp4";
            generated.file_path = "/tmp/rain.mp4";
            generated.media_info.duration = 10;
            generated.media_info.width = 1920;
            generated.media_info.height = 1080;
            p.media_items.push_back(generated);
        });
    }
    void media_length(double seconds) {
        set_project([seconds](types::ProjectState& p) { p.media_items[0].media_info.duration = seconds; });
    }
    ToolOutcome run(std::string name, json args, bool staged = false) {
        return runtime::block_on(
            dispatch_tool(ToolCall{std::move(name), args.dump(), &app_, sessions_->main()->shared_state(), {}, staged}));
    }
    json staged_ok(json extra = json::object()) {
        json args = kTake;
        args.update(extra);
        const ToolOutcome outcome = run("stage_vfx_preview", args);
        EXPECT_FALSE(outcome.is_error) << outcome.result;
        return outcome.is_error ? json() : json::parse(outcome.result);
    }
    json listed() {
        const ToolOutcome outcome = run("list_vfx_previews", "ignored");
        EXPECT_FALSE(outcome.is_error) << outcome.result;
        return json::parse(outcome.result);
    }
    static std::string refusal(const ToolOutcome& outcome) {
        EXPECT_TRUE(outcome.is_error) << outcome.result;
        return json::parse(outcome.result).value("error", outcome.result);
    }
    const types::Sequence& active(const types::ProjectState& p) const { return p.sequences.front(); }
    const types::clip::Clip* clip_of(const types::ProjectState& p, const std::string& id) const {
        for (const auto& t : active(p).tracks) {
            for (const auto& item : t.clips) {
                const auto* c = item.get_if<types::clip::Clip>();
                if (c != nullptr && c->id.to_string() == id) return c;
            }
        }
        return nullptr;
    }
    const json kTake = {{"source_clip_id", uid(10).to_string()},
                        {"media_id", uid(901).to_string()},
                        {"prompt", " add rain "},
                        {"model", "gen-2"}};
};

TEST_F(VfxStage, StagesTheTakeOnItsOwnTrackAsOneUndoStep) {
    const ToolOutcome outcome = run("stage_vfx_preview", kTake);
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    EXPECT_TRUE(outcome.result.starts_with(
        R"({"before_after":"toggle the VFX Preview track's visibility to compare with the original",)"
        R"("note":"Temporary: approve_vfx_preview or reject_vfx_preview via propose_changes decides it.",)"
        R"("ok":true,"preview":{)"))
        << outcome.result;
    const json preview = json::parse(outcome.result)["preview"];

    const types::ProjectState after = project();
    ASSERT_EQ(active(after).tracks.size(), 3u);
    const types::Track& made = active(after).tracks[2];
    EXPECT_EQ(made.name, "VFX Preview");
    EXPECT_EQ(made.track_type, TrackType::Video);
    ASSERT_EQ(made.clips.size(), 1u);
    const auto* take = made.clips[0].get_if<types::clip::Clip>();
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->media_ref, uid(901));
    EXPECT_EQ(take->timeline_in, sec(0));
    EXPECT_EQ(take->source_in, sec(0));
    EXPECT_EQ(take->source_out, sec(5));
    EXPECT_EQ(active(after).tracks[0].clips.size(), 1u) << "the source clip is untouched";

    ASSERT_EQ(after.project_settings.vfx_previews.size(), 1u);
    const types::VfxPreview& record = after.project_settings.vfx_previews[0];
    EXPECT_EQ(record.clip_id, take->id);
    EXPECT_EQ(record.preview_track_id, made.id);
    EXPECT_EQ(record.sequence_id, uid(100));
    EXPECT_EQ(record.source_clip_id, uid(10));
    EXPECT_EQ(record.source_track_id, uid(1));
    EXPECT_EQ(record.prompt, " add rain ") << "provenance is kept as given";
    EXPECT_EQ(record.status, types::VfxPreviewStatus::Staged);
    EXPECT_FALSE(record.mask.has_value());
    EXPECT_EQ(preview["preview_id"], record.id.to_string());
    EXPECT_EQ(preview["clip_present"], true);
    EXPECT_EQ(preview["stale"], false);
    EXPECT_TRUE(preview["mask"].is_null());
    EXPECT_TRUE(preview["task_id"].is_null());
    EXPECT_TRUE(preview["decided_at"].is_null());
    EXPECT_TRUE(marks().meta);
    EXPECT_TRUE(after.is_dirty);

    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Stage VFX preview"});
    EXPECT_EQ(group_depth(), 0u);
    auto undone = runtime::block_on(commands::sequence_undo::undo(sessions_->main()));
    ASSERT_TRUE(undone) << undone.error().to_string();
    EXPECT_EQ(active(project()).tracks.size(), 2u) << "one undo takes the track and the take away";
}

// Where the take starts and which part of the generated media it uses.
TEST_F(VfxStage, PlacesTheTakeAtTheSourceAndCutsItToTheMedia) {
    struct Case {
        double media_sec;
        json extra;
        types::Time in, source_in, source_out;
    };
    const std::vector<Case> cases = {
        {10, json::object(), sec(0), sec(0), sec(5)},
        {3, json::object(), sec(0), sec(0), sec(3)},
        {0, json::object(), sec(0), sec(0), sec(5)},  // unknown length: the clip's
        {10, {{"source_in_sec", 2}}, sec(0), sec(2), sec(7)},
        {6, {{"source_in_sec", 2}}, sec(0), sec(2), sec(6)},
        {10, {{"timeline_in_sec", 1.2}, {"source_in_sec", 0.4}, {"source_out_sec", 1.2}}, ms(1200), ms(400), ms(1200)},
    };
    for (const Case& c : cases) {
        media_length(c.media_sec);
        const json answer = staged_ok(c.extra);
        ASSERT_TRUE(answer.is_object()) << c.extra;
        const types::ProjectState after = project();
        const auto* take = clip_of(after, answer["preview"]["clip_id"]);
        ASSERT_NE(take, nullptr) << c.extra;
        EXPECT_EQ(take->timeline_in, c.in) << c.extra << " media " << c.media_sec;
        EXPECT_EQ(take->source_in, c.source_in) << c.extra << " media " << c.media_sec;
        EXPECT_EQ(take->source_out, c.source_out) << c.extra << " media " << c.media_sec;
        auto undone = runtime::block_on(commands::sequence_undo::undo(sessions_->main()));
        ASSERT_TRUE(undone) << undone.error().to_string();
    }
}

TEST_F(VfxStage, RefusalsChangeNothing) {
    set_project([](types::ProjectState& p) {
        types::MediaItem offline = p.media_items[0];
        offline.id = uid(902);
        offline.file_name = "gone.mp4";
        offline.is_offline = true;
        p.media_items.push_back(offline);
    });
    const std::string before = project_text();
    const auto with = [&](json extra) {
        json args = kTake;
        args.update(extra);
        return args;
    };
    struct Case {
        json args;
        std::string error;
    };
    const std::string r = "Agent tool rejected: ";
    const std::vector<Case> cases = {
        {with({{"source_clip_id", "x"}}), r + "invalid clip_id: x"},
        {with({{"media_id", "rain"}}), r + "invalid media_id: rain"},
        {with({{"model", "   "}}), r + "prompt and model are required for provenance"},
        {with({{"prompt", "\n"}}), r + "prompt and model are required for provenance"},
        {with({{"source_clip_id", uid(30).to_string()}}),
         r + "source clip " + uid(30).to_string() + " not found on the active sequence"},
        {with({{"source_clip_id", uid(11).to_string()}}),
         r + "source clip " + uid(11).to_string() + " not found on the active sequence"},
        {with({{"media_id", uid(903).to_string()}}),
         r + "media " + uid(903).to_string() + " not found; import the generated result first"},
        {with({{"media_id", uid(902).to_string()}}), r + "media gone.mp4 is offline"},
        {with({{"source_in_sec", 1}, {"source_out_sec", 1}}), r + "invalid placement: timeline_in 0, source range 1..1"},
        {with({{"timeline_in_sec", -1}}), r + "invalid placement: timeline_in -1, source range 0..5"},
        {with({{"source_in_sec", -0.5}, {"source_out_sec", 2}}),
         r + "invalid placement: timeline_in 0, source range -0.5..2"},
        // Past the timeline's tick range the take would land elsewhere than reported.
        {with({{"timeline_in_sec", 1e14}}), r + "invalid placement: timeline_in 100000000000000, source range 0..5"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(run("stage_vfx_preview", c.args)), c.error) << c.args;
    json missing = kTake;
    missing.erase("model");
    const std::string unread = refusal(run("stage_vfx_preview", missing));
    EXPECT_TRUE(unread.starts_with("invalid args for stage_vfx_preview: ")) << unread;
    EXPECT_NE(unread.find("model"), std::string::npos) << unread;
    EXPECT_EQ(project_text(), before);
    EXPECT_TRUE(undo_labels().empty());
    EXPECT_TRUE(app_.emitted().empty());

    set_project([](types::ProjectState& p) { p.active_sequence_id.reset(); });
    EXPECT_FALSE(refusal(run("stage_vfx_preview", kTake)).empty());
    EXPECT_TRUE(undo_labels().empty());
}

// An audio track of that name, or a video track named in other letters, is
// not the preview track; the first real one is reused as it is.
TEST_F(VfxStage, ReusesOnlyAVideoTrackNamedExactlyVfxPreview) {
    set_project([](types::ProjectState& p) {
        types::Track sound = track(4, TrackType::Audio);
        sound.name = "VFX Preview";
        types::Track lower = track(5, TrackType::Video);
        lower.name = "vfx preview";
        p.sequences.front().tracks.push_back(sound);
        p.sequences.front().tracks.push_back(lower);
    });
    const json first = staged_ok({{"mask", {{"shape", "sky"}}}, {"task_id", "t-1"}});
    ASSERT_TRUE(first.is_object());
    const std::string track_id = first["preview"]["preview_track_id"];
    EXPECT_NE(track_id, uid(4).to_string());
    EXPECT_NE(track_id, uid(5).to_string());
    EXPECT_EQ(first["preview"]["mask"], json({{"shape", "sky"}}));
    EXPECT_EQ(first["preview"]["task_id"], "t-1");
    const auto preview_track = [&](const types::ProjectState& p) -> const types::Track* {
        for (const auto& t : active(p).tracks) {
            if (t.id.to_string() == track_id) return &t;
        }
        return nullptr;
    };
    set_project([&](types::ProjectState& p) {
        for (auto& t : p.sequences.front().tracks) {
            if (t.id.to_string() == track_id) t.is_visible = false;
        }
    });

    const json second = staged_ok({{"timeline_in_sec", 6}, {"unknown_key", 1}});
    ASSERT_TRUE(second.is_object());
    EXPECT_EQ(second["preview"]["preview_track_id"], track_id);
    const types::ProjectState after = project();
    ASSERT_EQ(active(after).tracks.size(), 5u);
    const types::Track* reused = preview_track(after);
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->name, "VFX Preview");
    EXPECT_EQ(reused->clips.size(), 2u);
    EXPECT_FALSE(reused->is_visible) << "its visibility is left alone";
    EXPECT_EQ(after.project_settings.vfx_previews.size(), 2u);
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Stage VFX preview", "Stage VFX preview"}));
}

// Two takes of one clip through their whole life as the list tells it.
TEST_F(VfxStage, TheListFollowsTakesThroughTheirDecisions) {
    EXPECT_EQ(run("list_vfx_previews", "{}").result, R"({"count":0,"previews":[]})");

    const json first = staged_ok({{"source_out_sec", 2}});
    const json second = staged_ok({{"timeline_in_sec", 3}, {"source_in_sec", 3}});
    ASSERT_TRUE(first.is_object() && second.is_object());
    const std::string first_id = first["preview"]["preview_id"];
    const std::string second_id = second["preview"]["preview_id"];
    EXPECT_EQ(first["preview"]["preview_track_id"], second["preview"]["preview_track_id"]);

    json list = listed();
    ASSERT_EQ(list["count"], 2);
    EXPECT_EQ(list["previews"][0], first["preview"]);
    EXPECT_EQ(list["previews"][1], second["preview"]);

    EXPECT_NE(refusal(run("approve_vfx_preview", {{"preview_id", first_id}}, false)).find("is the user's decision"),
              std::string::npos);
    EXPECT_EQ(project().project_settings.vfx_previews[0].status, types::VfxPreviewStatus::Staged);

    const ToolOutcome approved = run("approve_vfx_preview", {{"preview_id", first_id}}, true);
    ASSERT_FALSE(approved.is_error) << approved.result;
    EXPECT_EQ(json::parse(approved.result)["preview_track_retired"], false) << "the second take still plays there";
    ASSERT_EQ(active(project()).tracks.size(), 3u);

    const ToolOutcome rejected = run("reject_vfx_preview", {{"preview_id", second_id}}, true);
    ASSERT_FALSE(rejected.is_error) << rejected.result;
    EXPECT_EQ(json::parse(rejected.result)["preview_track_retired"], true);
    EXPECT_EQ(active(project()).tracks.size(), 2u);

    list = listed();
    ASSERT_EQ(list["count"], 2);
    EXPECT_EQ(list["previews"][0]["status"], "approved");
    EXPECT_EQ(list["previews"][0]["clip_present"], true) << "the approved take now plays on the source track";
    EXPECT_EQ(list["previews"][0]["stale"], false);
    EXPECT_EQ(list["previews"][1]["status"], "rejected");
    EXPECT_EQ(list["previews"][1]["clip_present"], false);
    EXPECT_EQ(list["previews"][1]["stale"], false);
    const auto records = project().project_settings.vfx_previews;
    EXPECT_EQ(records[0].status, types::VfxPreviewStatus::Approved);
    EXPECT_EQ(records[1].status, types::VfxPreviewStatus::Rejected);
    EXPECT_TRUE(records[0].decided_at && records[1].decided_at);

    // A new take makes the track again; once the user deletes its clip the
    // take lists stale.
    const json third = staged_ok();
    ASSERT_TRUE(third.is_object());
    EXPECT_NE(third["preview"]["preview_track_id"], first["preview"]["preview_track_id"]);
    const std::string third_clip = third["preview"]["clip_id"];
    set_project([&](types::ProjectState& p) {
        for (auto& t : p.sequences.front().tracks) {
            std::erase_if(t.clips, [&](const types::clip::ClipItem& item) {
                const auto* c = item.get_if<types::clip::Clip>();
                return c != nullptr && c->id.to_string() == third_clip;
            });
        }
    });
    list = listed();
    ASSERT_EQ(list["count"], 3);
    EXPECT_EQ(list["previews"][2]["clip_present"], false);
    EXPECT_EQ(list["previews"][2]["stale"], true);
    EXPECT_EQ(list["previews"][2]["status"], "staged");
}

// A later take that covers an earlier one entirely leaves the earlier one
// stale; both records stay.
TEST_F(VfxStage, ATakeOverwrittenByALaterOneListsStale) {
    const json first = staged_ok({{"source_out_sec", 2}});
    const json second = staged_ok();
    ASSERT_TRUE(first.is_object() && second.is_object());
    const json list = listed();
    ASSERT_EQ(list["count"], 2);
    EXPECT_EQ(list["previews"][0]["stale"], true);
    EXPECT_EQ(list["previews"][1]["stale"], false);
    EXPECT_EQ(active(project()).tracks[2].clips.size(), 1u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools
