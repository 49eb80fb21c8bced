// watch_timeline: the render size and settings, the editor answer's "cut",
// and a whole watch of a one-clip sequence through the dispatcher, rendered
// by the real export pipeline and asked of the product-server stand-in.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/watch_timeline.hpp"
#include "agent/tools/watch_tool.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "support/product_server/media_describe_routes.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::watch_timeline {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(WatchTimelineRender, SizesAreHeldTo1280AndEven) {
    struct Row {
        std::uint32_t w, h, out_w, out_h;
    };
    const Row rows[] = {{3840, 2160, 1280, 720}, {1080, 1920, 720, 1280}, {1000, 500, 1000, 500},
                        {1001, 501, 1000, 500}, {1, 1, 2, 2}};
    for (const Row& row : rows) {
        EXPECT_EQ(render_size(row.w, row.h), std::make_pair(row.out_w, row.out_h)) << row.w << "x" << row.h;
    }
    const auto settings = render_settings(3840, 2160, 29.97);
    EXPECT_EQ(settings.width, 1280U);
    EXPECT_EQ(settings.fps, 29.97);
    EXPECT_EQ(settings.crf, 18);
    EXPECT_EQ(settings.video_bitrate_kbps, 15000U);
    EXPECT_EQ(settings.audio_bitrate_kbps, 320U);
    EXPECT_EQ(settings.video_codec, types::export_::VideoCodec::H264);
    EXPECT_EQ(settings.audio_codec, types::export_::AudioCodec::Aac);
    EXPECT_FALSE(settings.preset);
}

TEST(WatchTimelineRender, OnlyAnEditorAnswerWithNotesNamesTheCut) {
    const utils::Uuid id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000b1");
    EXPECT_EQ(named_cut(R"({"edit_notes":[],"z":1})", id),
              R"({"cut":"00000000-0000-4000-8000-0000000000b1","edit_notes":[],"z":1})");
    EXPECT_EQ(named_cut(R"({"watch_error":"x"})", id), R"({"watch_error":"x"})");
    EXPECT_EQ(named_cut(R"({"edit_notes":"none"})", id), R"({"edit_notes":"none"})");
    EXPECT_EQ(named_cut("not json", id), "not json");
}

class WatchTimelineTool : public ::testing::Test {
protected:
    void SetUp() override {
        server::identity_cache::clear();
        auto created = server::TavikServerClient::create(server::ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(created);
        auto client = std::make_shared<server::TavikServerClient>(std::move(*created));
        stand_in_.add_account("token-1", "acct-a");
        client->set_access_token("token-1");
        app_.managed().manage(client);
        state_ = state::app::AppState::create(types::ProjectState{}, 10);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));

        const fs::path source = scratch_.path() / "source.mp4";
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            source, "-f lavfi -i testsrc2=size=640x360:rate=25:duration=3 -f lavfi -i sine=duration=3 "
                    "-pix_fmt yuv420p -c:v libx264 -c:a aac -shortest"));
        auto item = test::probe_media_item(source);
        ASSERT_TRUE(item);
        item->id = media_;
        project_.sequences = {test::with_audio_track(
            test::one_clip_sequence({.media = media_, .width = 640, .height = 360, .fps = 25, .length = 2}))};
        project_.media_items = {*item};
    }
    void TearDown() override { server::identity_cache::clear(); }

    void open(bool with_active) {
        types::ProjectState project = project_;
        if (with_active) project.active_sequence_id = test::OneClip{}.sequence;
        runtime::block_on([](state::app::AppState& s, types::ProjectState p) -> runtime::Task<void> {
            *(co_await s.project.project.write()) = std::move(p);
            *(co_await s.project.project_open.write()) = true;
        }(*state_, std::move(project)));
    }
    ToolOutcome call(const Json& args) {
        return runtime::block_on(dispatch_tool(ToolCall{"watch_timeline", args.dump(), &app_, state_, {}}));
    }

    test::ScratchDir scratch_{"watch-timeline"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (scratch_.path() / "cache").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
    test::ProductServerStandIn stand_in_;
    test::MediaDescribeTasks tasks_{stand_in_};
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_;
    utils::Uuid media_ = utils::Uuid::v4();
    types::ProjectState project_;
};

TEST_F(WatchTimelineTool, WithoutAnOpenSequenceNothingIsRendered) {
    open(false);
    const ToolOutcome outcome = call(Json::object());
    ASSERT_TRUE(outcome.is_error);
    EXPECT_EQ(Json::parse(outcome.result), Json({{"code", "AgentToolRejected"},
                                                 {"error", "Agent tool rejected: no sequence is open: open_sequence first"}}));
    const ToolOutcome bad = runtime::block_on(
        dispatch_tool(ToolCall{"watch_timeline", R"({"editor":"yes"})", &app_, state_, {}}));
    ASSERT_TRUE(bad.is_error);
    EXPECT_EQ(Json::parse(bad.result)["error"].get<std::string>().rfind("invalid args for watch_timeline: ", 0), 0U);
    EXPECT_TRUE(tasks_.created().empty());
}

TEST_F(WatchTimelineTool, AnEditorWatchOfTheSequenceNamesTheCutAndLeavesNoFile) {
    open(true);
    tasks_.script({test::completed_watch(
        {{"shots", {{{"start", 0}, {"end", 2}, {"what", "bars"}}}}, {"edit_notes", Json::array()}})});
    const ToolOutcome outcome = call({{"editor", true}});
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json answer = Json::parse(outcome.result);
    EXPECT_EQ(answer["file_name"], "One clip (timeline)");
    EXPECT_EQ(answer["cut"], test::OneClip{}.sequence.to_string());
    EXPECT_EQ(answer["shots"], Json::parse(R"([{"start_sec":0,"end_sec":2,"what":"bars"}])"));
    EXPECT_NEAR(answer["source_duration_sec"].get<double>(), 2.0, 0.1);
    const auto created = tasks_.created();
    ASSERT_EQ(created.size(), 1U);
    EXPECT_EQ(created[0]["params"]["asset_name"], "One clip (timeline).mp4");
    EXPECT_EQ(created[0]["params"]["watch"]["editor"], true);
    // The sequence render and the proxy are both gone.
    EXPECT_TRUE(fs::is_empty(*watch_tool::watch_dir()));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::watch_timeline
