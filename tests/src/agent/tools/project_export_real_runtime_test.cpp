// The agent's export tools through the dispatcher, on the real runtime: a
// job per request_id on the render queue, rendered detached and read back
// with ffprobe, and the status tool's answers.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/project_export.hpp"
#include "commands/export_persistence.hpp"
#include "export/export_engine.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const utils::Uuid kOtherSequence = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000c2");

class AgentExportTools : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = state::app::AppState::create(types::ProjectState{}, 10);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        export_engine::manage_export_engine(app_.managed());

        const fs::path source = scratch_.path() / "source.mp4";
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            source, "-f lavfi -i testsrc2=size=320x180:rate=25:duration=1 -f lavfi -i sine=duration=1 "
                    "-pix_fmt yuv420p -c:v libx264 -c:a aac -shortest"));
        auto item = test::probe_media_item(source);
        ASSERT_TRUE(item);
        item->id = media_;
        types::ProjectState project;
        project.sequences = {test::with_audio_track(
            test::one_clip_sequence({.media = media_, .width = 320, .height = 180, .fps = 25}))};
        types::Sequence other = project.sequences.front();
        other.id = kOtherSequence;
        project.sequences.push_back(other);
        project.active_sequence_id = test::OneClip{}.sequence;
        project.media_items = {*item};
        runtime::block_on([](state::app::AppState& s, types::ProjectState p) -> runtime::Task<void> {
            *(co_await s.project.project.write()) = std::move(p);
            *(co_await s.project.project_open.write()) = true;
            *(co_await s.project.project_id.write()) = types::project_model::ProjectId{utils::Uuid::v4()};
        }(*state_, std::move(project)));
    }

    ToolOutcome call(const std::string& name, const Json& args, ToolCtx ctx = {}) {
        return runtime::block_on(dispatch_tool(ToolCall{name, args.dump(), &app_, state_, std::move(ctx)}));
    }
    static Json body(const ToolOutcome& outcome) { return Json::parse(outcome.result); }
    static std::string error(const ToolOutcome& outcome) {
        EXPECT_TRUE(outcome.is_error) << outcome.result;
        return body(outcome).value("error", outcome.result);
    }
    Json export_args(const std::string& request, const std::string& file) const {
        return {{"request_id", request},
                {"output_path", (scratch_.path() / "out" / file).string()},
                {"settings", {{"video_codec", "H264"}, {"audio_codec", "Aac"}}}};
    }
    std::size_t queued() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::size_t> {
            auto queue = co_await s.render.render_queue->lock();
            co_return queue->items.size();
        }(*state_));
    }

    test::ScratchDir scratch_{"agent-export-tools"};
    test::ScopedEnv data_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
    utils::Uuid media_ = utils::Uuid::v4();
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
};

// An empty video track left over from an edit: the tidy check refuses the
// export with the issue and the calls that fix it, and nothing is queued.
TEST_F(AgentExportTools, AnUntidyTimelineIsRefusedBeforeAnythingQueues) {
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        types::Track spare;
        spare.id = utils::Uuid::v4();
        spare.name = "V2";
        spare.track_type = types::TrackType::Video;
        project->sequences.front().tracks.push_back(spare);
    }(*state_));
    const ToolOutcome refused = call("export_sequence", export_args("untidy", "untidy.mp4"));
    ASSERT_TRUE(refused.is_error) << refused.result;
    const Json answer = body(refused);
    EXPECT_EQ(answer.at("error"),
              "export refused: the timeline is not ready to hand over. Fix each issue in `tidy`, then export again. If "
              "the user wants a layout kept as it is, tell them to export it from the Export dialog.");
    ASSERT_EQ(answer.at("tidy").size(), 1U) << answer.dump();
    EXPECT_EQ(answer.at("tidy")[0].at("kind"), "empty_tracks");
    EXPECT_EQ(answer.at("tidy")[0].at("fix"), "remove_empty_tracks");
    EXPECT_EQ(queued(), 0U);
}

TEST_F(AgentExportTools, OneJobPerRequestRendersDetachedAndIsFollowedToTheEnd) {
    // A file already at the name stays; the job takes the next free one.
    fs::create_directories(scratch_.path() / "out");
    std::ofstream(scratch_.path() / "out" / "cut.mp4") << "keep";

    const ToolOutcome queued_now = call("export_sequence", export_args("first cut", "cut.mov"));
    ASSERT_FALSE(queued_now.is_error) << queued_now.result;
    const Json receipt = body(queued_now);
    const std::string job = utils::Uuid::v5(utils::kUuidNamespaceUrl, "tavik-agent-export:first cut").to_string();
    EXPECT_EQ(receipt["job_id"], job);
    EXPECT_EQ(receipt["sequence_id"], test::OneClip{}.sequence.to_string());
    EXPECT_EQ(receipt["output_path"], (scratch_.path() / "out" / "cut (1).mp4").string());
    EXPECT_EQ(receipt["status"], Json({{"type", "rendering"}}));

    // While it renders: the same request answers the same job and starts
    // nothing; another request finds the queue busy; the same request for
    // another sequence is refused.
    const ToolOutcome again = call("export_sequence", export_args("first cut", "elsewhere.mp4"));
    ASSERT_FALSE(again.is_error) << again.result;
    EXPECT_EQ(body(again)["job_id"], job);
    EXPECT_EQ(body(again)["output_path"], receipt["output_path"]);
    const ToolOutcome busy = call("export_sequence", export_args("second", "second.mp4"));
    const std::string busy_text = busy.is_error ? body(busy).value("error", busy.result) : std::string();
    if (busy_text.find("busy") == std::string::npos) {
        // The render may already have ended on a fast machine; then a second
        // job is accepted, which is the other half of the rule.
        ASSERT_FALSE(busy.is_error) << busy.result;
        EXPECT_EQ(body(call("get_export_status", {{"job_id", body(busy)["job_id"]}}))["status"]["type"], "completed");
    } else {
        EXPECT_EQ(busy_text,
                  "Agent tool rejected: render queue is busy; inspect or finish its existing jobs before exporting");
    }
    Json other = export_args("first cut", "cut.mp4");
    other["sequence_id"] = kOtherSequence.to_string();
    EXPECT_EQ(error(call("export_sequence", other)), "Agent tool rejected: request_id already belongs to another sequence");

    const ToolOutcome finished = call("get_export_status", {{"job_id", job}});
    ASSERT_FALSE(finished.is_error) << finished.result;
    EXPECT_EQ(body(finished)["status"], Json({{"type", "completed"}})) << finished.result;
    EXPECT_EQ(body(finished)["loudness"]["target"], nullptr);
    EXPECT_EQ(mlt::test::ffprobe(scratch_.path() / "out" / "cut (1).mp4",
                                 "-select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0"),
              "h264,320,180");
    {
        std::ifstream kept(scratch_.path() / "out" / "cut.mp4");
        std::string text;
        kept >> text;
        EXPECT_EQ(text, "keep");
    }

    // The queue kept the job and its file; a later export is accepted.
    const ToolOutcome later = call("export_sequence", export_args("third", "third.mp4"));
    ASSERT_FALSE(later.is_error) << later.result;
    const ToolOutcome third = call("get_export_status", {{"job_id", body(later)["job_id"]}});
    EXPECT_EQ(body(third)["status"]["type"], "completed") << third.result;
    auto stored = export_persistence::queue_path();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(export_persistence::persisted_item(*stored, *utils::Uuid::parse(job)));
}

TEST_F(AgentExportTools, RefusalsAndTheStatusAnswers) {
    const std::string not_found =
        "export job not found: no export with this job_id is queued or recorded in this app; export_sequence did "
        "not start it, or it was cleared from the Render Queue";
    EXPECT_EQ(error(call("export_sequence", export_args("   ", "a.mp4"))).rfind("invalid export args: request_id is empty", 0),
              0u);
    Json relative = export_args("rel", "a.mp4");
    relative["output_path"] = "out/a.mp4";
    EXPECT_EQ(error(call("export_sequence", relative)),
              "Agent tool rejected: export requires an absolute output_path of at most 2048 bytes");
    EXPECT_FALSE(fs::exists(scratch_.path() / "out"));
    Json unknown = export_args("seq", "a.mp4");
    unknown["sequence_id"] = utils::Uuid::v4().to_string();
    EXPECT_EQ(error(call("export_sequence", unknown)), "export sequence does not belong to the current Project");
    Json crf = export_args("crf", "a.mp4");
    crf["settings"]["crf"] = 99;
    EXPECT_EQ(error(call("export_sequence", crf)).rfind("Invalid export settings: ", 0), 0u);
    EXPECT_EQ(queued(), 0u);

    EXPECT_EQ(error(call("get_export_status", {{"job_id", "my \"cut\""}})),
              "invalid export status args: job_id is the job_id export_sequence returned (a UUID), not \"my \\\"cut\\\"\"");
    EXPECT_EQ(error(call("get_export_status", {{"job_id", utils::Uuid::v4().to_string()}})), not_found);

    // A job the file still records as rendering was cut off by a quit.
    const utils::Uuid lost = utils::Uuid::v4();
    auto stored = export_persistence::queue_path();
    ASSERT_TRUE(stored);
    fs::create_directories(stored->parent_path());
    Json item = {{"id", lost.to_string()},
                 {"sequence_id", test::OneClip{}.sequence.to_string()},
                 {"output_path", "/tmp/lost.mp4"},
                 {"settings", Json::parse(R"({"width":320,"height":180,"fps":25,"video_codec":"H264",
                     "quality_mode":"crf","video_bitrate_kbps":4000,"crf":23,"audio_codec":"Aac",
                     "audio_bitrate_kbps":128,"preset":null,"range":{"type":"full_sequence"},
                     "subtitles":{"mode":"none","format":"srt"},"color":{},"scaling":{},"metadata":{},
                     "loudness":{}})")},
                 {"status", {{"type", "rendering"}, {"progress", 0.5}}}};
    std::ofstream(*stored) << Json{{"items", {item}}}.dump();
    const ToolOutcome interrupted = call("get_export_status", {{"job_id", lost.to_string()}});
    ASSERT_FALSE(interrupted.is_error) << interrupted.result;
    EXPECT_EQ(body(interrupted)["status"], Json({{"type", "failed"}, {"message", "App exited during render"}}));

    // A cancelled wait answers at once and leaves the job alone.
    ToolCtx cancelled;
    cancelled.tool_call_id = "call-" + utils::Uuid::v4().to_string();
    cancel_tool_call(*cancelled.tool_call_id);
    EXPECT_EQ(error(call("get_export_status", {{"job_id", lost.to_string()}}, cancelled)),
              "Export status wait cancelled; the render job is unchanged");
    forget_tool_call(*cancelled.tool_call_id);
}

// A job still rendering: no wait answers at once; a wait that runs out
// answers the receipt as it stands, after one progress note.
TEST_F(AgentExportTools, AWaitThatRunsOutAnswersTheJobAsItStands) {
    const utils::Uuid job = utils::Uuid::v4();
    runtime::block_on([](state::app::AppState& s, utils::Uuid id) -> runtime::Task<void> {
        auto queue = co_await s.render.render_queue->lock();
        export_types::RenderQueueItem item;
        item.id = id;
        item.sequence_id = test::OneClip{}.sequence;
        item.output_path = "/tmp/still.mp4";
        item.status = export_types::render_status::Rendering{0.25F};
        queue->items.push_back(std::move(item));
    }(*state_, job));

    const ToolOutcome now = call("get_export_status", {{"job_id", job.to_string()}, {"wait_for_completion", false}});
    ASSERT_FALSE(now.is_error) << now.result;
    EXPECT_EQ(body(now)["status"], Json({{"type", "rendering"}}));

    ToolCtx ctx;
    ctx.tool_call_id = "call-wait";
    const auto waited = runtime::block_on(project_export::observe_export(
        &app_, state_, ctx, project_export::StatusArgs{job, true}, std::chrono::milliseconds(600)));
    EXPECT_FALSE(waited.is_error) << waited.text;
    EXPECT_EQ(Json::parse(waited.text)["status"], Json({{"type", "rendering"}}));
    std::size_t notes = 0;
    for (const auto& e : app_.emitted()) notes += e.event == "agent-tool-progress";
    EXPECT_EQ(notes, 1u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools
