// The render queue on the real runtime, as the page drives it through the
// dispatcher: an item whose avformat consumer gives up at once ends failed
// with the consumer's own words, without waiting for the export's time-out.

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/export.hpp"
#include "export/export_engine.hpp"
#include "commands/export_persistence.hpp"
#include "export/export_worker.hpp"
#include "ipc/dispatch.hpp"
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

namespace tavik::commands::export_ {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RenderQueueOnTheRealRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = state::app::AppState::create(types::ProjectState{}, 10);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        ASSERT_TRUE(register_commands(dispatcher_));
        ASSERT_TRUE(export_persistence::register_commands(dispatcher_));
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
        project.media_items = {*item};
        runtime::block_on([](state::app::AppState& s, types::ProjectState p) -> runtime::Task<void> {
            *(co_await s.project.project.write()) = std::move(p);
            *(co_await s.project.project_open.write()) = true;
            *(co_await s.project.project_id.write()) = types::project_model::ProjectId{utils::Uuid::v4()};
        }(*state_, std::move(project)));
    }

    std::string call(const std::string& command, json body = json::object()) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    json settings(const std::string& audio_codec) const {
        return json::parse(
            R"({"width":320,"height":180,"fps":25,"video_codec":"H264","quality_mode":"crf","video_bitrate_kbps":4000,)"
            R"("crf":23,"audio_codec":")" +
            audio_codec +
            R"(","audio_bitrate_kbps":128,"preset":null,"range":{"type":"full_sequence"},)"
            R"("subtitles":{"mode":"none","format":"srt"},"color":{},"scaling":{},"metadata":{},"loudness":{}})");
    }
    json queue(const std::string& name, const std::string& audio_codec) {
        const std::string answer =
            call("add_to_render_queue", {{"sequenceId", test::OneClip{}.sequence.to_string()},
                                         {"outputPath", (scratch_.path() / name).string()},
                                         {"settings", settings(audio_codec)},
                                         {"overwrite", false}});
        EXPECT_TRUE(answer.starts_with("json:")) << answer;
        return answer.starts_with("json:") ? json::parse(answer.substr(5)) : json();
    }

    test::ScratchDir scratch_{"render-queue-real-runtime"};
    test::ScopedEnv data_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
    utils::Uuid media_ = utils::Uuid::v4();
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

// FFmpeg's MP4 muxer takes no PCM sound: the consumer's thread cannot
// write the header and stops; the queue reports why, and leaves no file.
TEST_F(RenderQueueOnTheRealRuntime, AConsumerThatCannotWriteItsHeaderFailsTheItemWithItsMessage) {
    const json refused = queue("refused.mp4", "Wav");
    const json fine = queue("fine.mp4", "Aac");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call("start_render_queue"), "json:null");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120)) << "no time-out was waited for";

    const json items = json::parse(call("get_render_queue_status").substr(5))["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["id"], refused["id"]);
    ASSERT_EQ(items[0]["status"]["type"], "failed") << items[0].dump();
    const std::string message = items[0]["status"]["message"];
    EXPECT_NE(message.find("Could not write header"), std::string::npos) << message;
    EXPECT_EQ(message.find(scratch_.path().string()), std::string::npos) << "paths are cut: " << message;
    EXPECT_FALSE(fs::exists(scratch_.path() / "refused.mp4"));
    for (const auto& entry : fs::directory_iterator(scratch_.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
    }

    // The next item renders as usual after it.
    EXPECT_EQ(items[1]["id"], fine["id"]);
    EXPECT_EQ(items[1]["status"]["type"], "completed") << items[1].dump();
    EXPECT_EQ(mlt::test::ffprobe(scratch_.path() / "fine.mp4",
                                 "-select_streams a:0 -show_entries stream=codec_name -of csv=p=0"),
              "aac");
}

}  // namespace
}  // namespace tavik::commands::export_
