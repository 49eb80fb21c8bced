// The video-to-video commands through the dispatcher on the real runtime:
// sources made by ffmpeg, outputs probed by ffprobe (H.264, yuv420p, the
// planned duration within a frame), the argument checks, and nothing left
// behind by a refused or failed cut.

#include "commands/v2v.hpp"

#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "generation/v2v_mlt.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::v2v {
namespace {

namespace fs = std::filesystem;

// A 29.97 fps picture with sound (or without), `seconds` long.
fs::path clip(const std::string& name, double seconds, bool sound = true) {
    std::string args = "-f lavfi -i testsrc2=size=160x90:rate=30000/1001:duration=" + std::to_string(seconds);
    if (sound) args += " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds);
    args += " -pix_fmt yuv420p -c:v libx264 -g 15";
    if (sound) args += " -c:a aac -shortest";
    return mlt::test::make_media(name, args);
}

class V2vCommands : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = state::app::AppState::create(types::ProjectState{}, 10);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        ASSERT_TRUE(register_commands(dispatcher_));
        auto root = v2v_mlt::v2v_temp_root();
        ASSERT_TRUE(root);
        root_ = *root;
    }
    void TearDown() override { EXPECT_EQ(state_->render.render_slots->available_permits(), 4u); }

    std::string call(const std::string& command, const nlohmann::json& args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, args, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static std::string rejected(const std::string& reason) {
        return "error:" + TavikError::edit_rejected(reason).to_json().dump();
    }
    std::set<fs::path> sessions() const {
        std::set<fs::path> out;
        for (const auto& entry : fs::directory_iterator(root_)) {
            if (entry.path().filename() != "stills") out.insert(entry.path());
        }
        return out;
    }
    static void expect_h264(const fs::path& file, double seconds) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(mlt::test::ffprobe(file, "-select_streams v:0 -show_entries stream=codec_name,pix_fmt,profile "
                                           "-of default=nw=1"),
                  "codec_name=h264\nprofile=High\npix_fmt=yuv420p");
        EXPECT_EQ(mlt::test::ffprobe(file, "-select_streams a -show_entries stream=index -of csv=p=0"), "");
        const double duration = std::stod(
            mlt::test::ffprobe(file, "-select_streams v:0 -show_entries stream=duration -of csv=p=0"));
        EXPECT_NEAR(duration, seconds, 1.0 / 30 + 1e-6);
        EXPECT_EQ(mlt::test::ffprobe(file, "-select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0"),
                  "30/1");
    }

    test::ScratchDir home_{"v2v-home"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (home_.path() / "cache").string()};
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    fs::path root_;
};

TEST_F(V2vCommands, ProbeAnswersTheSourceFacts) {
    const fs::path source = clip("v2v_probe.mp4", 4);
    const auto info = nlohmann::json::parse(call("v2v_probe_duration", {{"sourcePath", source.string()}}).substr(5));
    EXPECT_EQ(info.size(), 4u);
    EXPECT_NEAR(info["duration"].get<double>(), 4.0, 0.05);
    EXPECT_NEAR(info["fps"].get<double>(), 29.97, 0.01);
    EXPECT_EQ(info["width"], 160);
    EXPECT_EQ(info["height"], 90);

    const fs::path sound = mlt::test::make_media("v2v_probe_sound.wav", "-f lavfi -i sine=duration=2");
    EXPECT_TRUE(call("v2v_probe_duration", {{"sourcePath", sound.string()}}).ends_with(R"("width":0,"height":0})"));
    const std::string missing = call("v2v_probe_duration", {{"sourcePath", (home_.path() / "none.mp4").string()}});
    EXPECT_TRUE(missing.starts_with(R"(error:{"code":"MediaProbe")")) << missing;
}

TEST_F(V2vCommands, TrimWritesOneH264RangeInAFreshSession) {
    const fs::path source = clip("v2v_trim.mp4", 8);
    const std::string answer =
        call("v2v_trim_range", {{"sourcePath", source.string()}, {"inSecs", 2}, {"outSecs", 5.5}});
    ASSERT_TRUE(answer.starts_with("json:\"")) << answer;
    const fs::path range = nlohmann::json::parse(answer.substr(5)).get<std::string>();
    EXPECT_EQ(range.filename(), "range.mp4");
    EXPECT_EQ(range.parent_path().parent_path(), root_);
    expect_h264(range, 3.5);

    // The same cut again gets a session of its own.
    const std::string again = call("v2v_trim_range", {{"sourcePath", source.string()}, {"inSecs", 2}, {"outSecs", 5.5}});
    EXPECT_NE(again, answer);
    EXPECT_EQ(sessions().size(), 2u);

    struct Refusal {
        double in, out;
        std::string error;
    };
    const Refusal refusals[] = {
        {2, 3, rejected("Range must be 1.5-30 seconds, got 1.0s")},
        {10, 41, rejected("Range must be 1.5-30 seconds, got 31.0s")},
        {-1, 1, rejected("Invalid in point: -1.000")},
        {6, 9, rejected("invalid V2V source range 6..9: range ends after the source")},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(call("v2v_trim_range", {{"sourcePath", source.string()}, {"inSecs", r.in}, {"outSecs", r.out}}),
                  r.error);
    }
    // A plan refused after the session folder was made takes the folder with it.
    EXPECT_EQ(sessions().size(), 2u);
}

TEST_F(V2vCommands, SplitRendersEverySegmentOneAfterAnother) {
    const fs::path source = clip("v2v_split.mp4", 12, false);
    const std::string answer = call(
        "v2v_split_video", {{"sourcePath", source.string()}, {"segmentDuration", 10}, {"overlapSecs", -1}});
    ASSERT_TRUE(answer.starts_with("json:{")) << answer;
    const auto result = nlohmann::json::parse(answer.substr(5));
    EXPECT_EQ(result["overlap_secs"], 0.0);
    EXPECT_NEAR(result["total_duration"].get<double>(), 12.0, 0.05);
    ASSERT_EQ(result["segments"].size(), 2u);
    // The source lasts a little over 12 s (whole frames at 29.97): the
    // first segment leaves 3 s for the last one.
    const double total = result["total_duration"].get<double>();
    const double starts[] = {0.0, total - 3};
    const double ends[] = {total - 3, total};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& segment = result["segments"][i];
        EXPECT_EQ(segment["index"], i);
        EXPECT_DOUBLE_EQ(segment["start_time"].get<double>(), starts[i]);
        EXPECT_DOUBLE_EQ(segment["end_time"].get<double>(), ends[i]);
        const fs::path file = segment["file_path"].get<std::string>();
        EXPECT_EQ(file.filename(), "segment_" + std::to_string(i) + ".mp4");
        expect_h264(file, ends[i] - starts[i]);
    }
    // The record's own key order, not the tree's.
    const auto at = [&](const char* key) { return answer.find(key); };
    EXPECT_LT(at("\"segments\""), at("\"total_duration\""));
    EXPECT_LT(at("\"total_duration\""), at("\"overlap_secs\""));
    EXPECT_LT(at("\"index\""), at("\"start_time\""));
    EXPECT_LT(at("\"start_time\""), at("\"end_time\""));
    EXPECT_LT(at("\"end_time\""), at("\"file_path\""));

    const fs::path nine = clip("v2v_nine.mp4", 9, false);
    const auto one = nlohmann::json::parse(
        call("v2v_split_video", {{"sourcePath", nine.string()}, {"segmentDuration", 0}, {"overlapSecs", 5}}).substr(5));
    ASSERT_EQ(one["segments"].size(), 1u);
    EXPECT_EQ(one["overlap_secs"], 2.0);
    EXPECT_EQ(fs::path(one["segments"][0]["file_path"].get<std::string>()).filename(), "segment_0.mp4");

    const std::size_t before = sessions().size();
    const fs::path short_clip = clip("v2v_short.mp4", 2.9, false);
    const std::string too_short =
        call("v2v_split_video", {{"sourcePath", short_clip.string()}, {"segmentDuration", 5}, {"overlapSecs", 0}});
    EXPECT_EQ(too_short, rejected("Video too short (2.9s). Minimum is 3s."));
    EXPECT_EQ(sessions().size(), before);
}

}  // namespace
}  // namespace tavik::commands::v2v
