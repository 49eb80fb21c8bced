// listen_to_media on the real MLT runtime: a tone made by ffmpeg is
// measured, drawn and heard through the dispatcher, with the product-server
// stand-in as the upload store and the listener.

#include "agent/tools/listen_tool.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/listen_hearing.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "src/agent/tools/watch_test_support.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "support/probed_media.hpp"
#include "support/product_server/media_describe_routes.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::listen_tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class ListenRealRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        server::identity_cache::clear();
        auto created = server::TavikServerClient::create(server::ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(created);
        client_ = std::make_shared<server::TavikServerClient>(std::move(*created));
        stand_in_.add_account("token-1", "acct-a");
        client_->set_access_token("token-1");
        app_.managed().manage(client_);
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
    }
    void TearDown() override { server::identity_cache::clear(); }

    std::shared_ptr<state::app::AppState> state_with(const types::MediaItem& item) {
        types::ProjectState project;
        project.media_items = {item};
        return state::app::AppState::create(project, 10);
    }

    test::ScratchDir scratch_{"listen-real"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (scratch_.path() / "cache").string()};
    test::ProductServerStandIn stand_in_;
    test::MediaDescribeTasks tasks_{stand_in_};
    std::shared_ptr<server::TavikServerClient> client_;
    ipc::testing::FakeApp app_;
    std::shared_ptr<watch_tool::testing_support::WatchFakeTime> time_ =
        std::make_shared<watch_tool::testing_support::WatchFakeTime>();
    ScopedListenClock clock_{watch_tool::testing_support::watch_fake_clock(time_)};
};

TEST_F(ListenRealRuntime, AToneIsMeasuredDrawnAndHeard) {
    const fs::path file = mlt::test::make_media(
        "listen_tone.wav", "-f lavfi -i \"sine=frequency=1000:sample_rate=48000:duration=4\" -ac 2 -c:a pcm_s16le");
    auto item = test::probe_media_item(file);
    ASSERT_TRUE(item);
    auto state = state_with(*item);
    tasks_.script({test::completed_listen({{"heard", "a steady beep"}, {"judgment", "test tone"}})});

    const ToolOutcome outcome = runtime::block_on(dispatch_tool(
        ToolCall{"listen_to_media",
                 R"({"query":"listen_tone.wav","start_seconds":0.5,"end_seconds":2.5,"intent":"  "})", &app_, state,
                 {}, false}));
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json result = Json::parse(outcome.result);
    ASSERT_FALSE(result.contains("error")) << outcome.result;
    EXPECT_NEAR(result["analyzed_sec"].get<double>(), 2.0, 0.01);
    EXPECT_EQ(result["window"], (Json{{"start_sec", 0.5}, {"end_sec", 2.5}}));
    EXPECT_EQ(result["file_name"], "listen_tone.wav");
    EXPECT_NEAR(result["source_duration_sec"].get<double>(), 4.0, 0.05);
    ASSERT_TRUE(result["spectrum"].is_object()) << outcome.result;
    EXPECT_NEAR(result["spectrum"]["dominant_hz"].get<double>(), 1000.0, 2.0);
    EXPECT_EQ(result["heard"], "a steady beep");
    EXPECT_EQ(result["judgment"], "test tone");
    EXPECT_EQ(result["picture"], legend(2.0));
    ASSERT_EQ(result["frames"].size(), 1U) << outcome.result;
    EXPECT_EQ(result["frames"][0]["label"], "listen_tone.wav spectrogram");
    EXPECT_EQ(result["frames"][0]["provenance"], "tavik_generated");

    // Both files went up; the WAV is the window again at 16 kHz mono.
    std::size_t wav_bytes = 0;
    std::size_t png_bytes = 0;
    for (const auto& request : stand_in_.recorded("POST", "/v0/files/upload")) {
        for (const auto& part : request.form_parts) {
            if (part.filename.rfind("tavik-hear-", 0) == 0) wav_bytes = part.content.size();
            if (part.filename.rfind("tavik-listen-", 0) == 0) png_bytes = part.content.size();
        }
    }
    EXPECT_EQ(wav_bytes, 64044U);
    EXPECT_GT(png_bytes, 0U);

    const auto created = tasks_.created();
    ASSERT_EQ(created.size(), 1U);
    const Json& listen = created[0]["params"]["listen"];
    EXPECT_EQ(listen["intent"], "");
    EXPECT_EQ(listen["duration_sec"], 2.0);
    EXPECT_EQ(created[0]["params"]["asset_name"], "listen_tone.wav");
    // The measurements the listener got are the report the model reads.
    for (const auto& [key, value] : listen["measurements"].items()) EXPECT_EQ(result[key], value) << key;
    EXPECT_TRUE(listen["measurements"].contains("analyzed_sec"));
    EXPECT_FALSE(listen["measurements"].contains("file_name"));

    auto dir = listen_hearing::listen_dir();
    ASSERT_TRUE(dir);
    EXPECT_TRUE(fs::is_empty(*dir));
}

TEST_F(ListenRealRuntime, AFailedListenerLeavesTheMeasurementAndThePicture) {
    const fs::path file = mlt::test::make_media(
        "listen_burst.wav", "-f lavfi -i \"sine=frequency=440:sample_rate=48000:duration=1\" -ac 2 -c:a pcm_s16le");
    auto item = test::probe_media_item(file);
    ASSERT_TRUE(item);
    auto state = state_with(*item);
    tasks_.script({test::failed_task("listener offline")});

    const ToolOutcome outcome = runtime::block_on(dispatch_tool(
        ToolCall{"listen_to_media", R"({"query":"listen_burst.wav","end_seconds":400})", &app_, state, {}, false}));
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json result = Json::parse(outcome.result);
    EXPECT_EQ(result["hearing_error"], "the listener failed: listener offline");
    EXPECT_FALSE(result.contains("heard"));
    EXPECT_FALSE(result.contains("judgment"));
    EXPECT_EQ(result["frames"].size(), 1U);
    EXPECT_EQ(result["window"]["start_sec"], 0.0);
    EXPECT_NEAR(result["window"]["end_sec"].get<double>(), 1.0, 0.05);
    EXPECT_TRUE(result["events"].is_array());
    // Keys come out sorted: the report's first key leads, the window closes.
    EXPECT_EQ(outcome.result.rfind(R"({"analyzed_sec":)", 0), 0U) << outcome.result;
    EXPECT_NE(outcome.result.find(R"(,"window":{"end_sec":)"), std::string::npos);
    EXPECT_EQ(outcome.result.back(), '}');
}

// A query that names no bin item is looked for among the AI studio's audio
// results, MP3 first; names that are not plain file stems never reach it.
TEST_F(ListenRealRuntime, AnAiStudioResultIsHeardWhenTheBinHasNoMatch) {
    const fs::path root = scratch_.path() / "workspace";
    const fs::path results = root / ".tavik" / "ai-studio" / "media" / "results";
    fs::create_directories(results);
    std::ofstream(root / ".tavik" / "project.tavik") << "{}";
    const std::string tone = "-f lavfi -i \"sine=frequency=660:sample_rate=48000:duration=1\" -ac 2";
    ASSERT_TRUE(test::make_media_with_ffmpeg(results / "song.flac", tone));
    types::ProjectState project;
    project.project_info.file_path = (root / ".tavik" / "project.tavik").string();
    auto state = state::app::AppState::create(project, 10);
    tasks_.script_every_task({test::completed_listen({{"heard", "a tone"}})});
    auto call = [&](const std::string& args) {
        const ToolOutcome outcome =
            runtime::block_on(dispatch_tool(ToolCall{"listen_to_media", args, &app_, state, {}, false}));
        EXPECT_FALSE(outcome.is_error) << outcome.result;
        return Json::parse(outcome.result);
    };

    const Json flac = call(R"({"query":" song "})");
    EXPECT_EQ(flac["file_name"], "song.flac") << flac.dump();
    EXPECT_EQ(flac["heard"], "a tone");
    ASSERT_TRUE(test::make_media_with_ffmpeg(results / "song.mp3", tone + " -c:a libmp3lame"));
    EXPECT_EQ(call(R"({"query":"song"})")["file_name"], "song.mp3");
    EXPECT_EQ(call(R"({"query":"../results/song"})"),
              (Json{{"error", "no media matching '../results/song' in the media bin"}}));
    EXPECT_EQ(call(R"({"query":".song"})"), (Json{{"error", "no media matching '.song' in the media bin"}}));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::listen_tool
