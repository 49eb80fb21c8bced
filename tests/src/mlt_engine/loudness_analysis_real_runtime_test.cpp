// EBU R128 loudness of media items rendered on the real runtime, against
// ffmpeg's ebur128 filter on the same files (Tech 3341/3342-style signals
// and programme-like clips), and the clip loudness and loudness stream
// commands through the dispatcher.

#include "mlt_engine/loudness_analysis.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/loudness.hpp"
#include "commands/loudness_stream.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "support/wait_until.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::mlt_engine::loudness_analysis {
namespace {

namespace fs = std::filesystem;

types::MediaItem media(const std::string& name, const std::string& arguments) {
    const fs::path file = mlt::test::make_media(name, arguments);
    auto item = test::probe_media_item(file);
    EXPECT_TRUE(item) << name;
    return item.value_or(types::MediaItem{});
}

// A 48 kHz stereo float WAV of an aevalsrc expression on both channels.
std::string stereo(const std::string& expression, double seconds) {
    std::ostringstream args;
    args << "-f lavfi -i \"aevalsrc=exprs='" << expression << "|" << expression << "':s=48000:d=" << seconds
         << "\" -c:a pcm_f32le";
    return args.str();
}

// A sine of `dbfs` peak level.
std::string sine(double dbfs, double hz = 1000) {
    std::ostringstream e;
    e << std::pow(10.0, dbfs / 20.0) << "*sin(2*PI*" << hz << "*t)";
    return e.str();
}

struct Ffmpeg {
    double integrated;
    double lra;
    double peak;
};

// ffmpeg's summary of `ebur128=peak=true` over the whole file.
Ffmpeg ffmpeg_ebur128(const fs::path& file) {
    const auto out = test::shell_output("ffmpeg -hide_banner -nostats -i " + test::shell_quote(file.string()) +
                                        " -af ebur128=peak=true -f null - 2>&1");
    EXPECT_TRUE(out);
    const std::string text = out.value_or("");
    const auto summary = text.rfind("Summary:");
    auto read = [&](const char* pattern) {
        std::smatch m;
        const std::string tail = summary == std::string::npos ? text : text.substr(summary);
        if (!std::regex_search(tail, m, std::regex(pattern))) return std::nan("");
        return std::strtod(m[1].str().c_str(), nullptr);
    };
    return {read(R"(I:\s+(-?[0-9.]+) LUFS)"), read(R"(LRA:\s+(-?[0-9.]+) LU)"), read(R"(Peak:\s+(-?[0-9.inf]+) dBFS)")};
}

mlt::timeline::AudioRenderOptions whole(const types::MediaItem& item) {
    return {0.0, item.media_info.duration, 48000, 2};
}

TEST(SourceLoudness, AgreesWithFfmpegEbur128) {
    struct Case {
        const char* name;
        std::string arguments;
    };
    const Case cases[] = {
        {"r128_sine_23.wav", stereo(sine(-23), 20)},
        {"r128_sine_33.wav", stereo(sine(-33), 20)},
        // Tech 3342-style: two levels 10 dB apart, for the loudness range
        // (long enough that the blocks across the step stay below the 10th
        // percentile).
        {"r128_two_level.wav", stereo("if(lt(t,50)," + sine(-20) + "," + sine(-30) + ")", 100)},
        // A sixth-rate sine sampled 15 degrees off its crests: the samples
        // stay 0.3 dB below the true peak (at a quarter of the rate ffmpeg's
        // own upsampler overshoots by 0.6 dB).
        {"r128_intersample.wav", stereo("0.5*sin(2*PI*8000*t+PI/4)", 5)},
        // Programme-like: pink noise in three passages of different level.
        {"r128_programme.wav",
         "-f lavfi -i \"anoisesrc=c=pink:r=48000:a=0.3:d=60:s=3\" -af "
         "\"volume='if(lt(t,20),1,if(lt(t,40),0.3,0.8))':eval=frame\" -ac 2 -c:a pcm_f32le"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = media(c.name, c.arguments);
        const auto report = analyze_source_loudness(mlt::test::real_runtime(), item, whole(item));
        ASSERT_TRUE(report) << report.error().message();
        const Ffmpeg oracle = ffmpeg_ebur128(item.file_path);
        ASSERT_TRUE(report->integrated_lufs && report->lra && report->true_peak_dbtp);
        EXPECT_NEAR(*report->integrated_lufs, oracle.integrated, 0.1);
        EXPECT_NEAR(*report->lra, oracle.lra, 0.1);
        EXPECT_NEAR(*report->true_peak_dbtp, oracle.peak, 0.2);
        ASSERT_TRUE(report->max_momentary_lufs);
        EXPECT_GE(*report->max_momentary_lufs, *report->integrated_lufs - 0.1);
    }
}

TEST(SourceLoudness, SnapshotsEveryWholeHundredMillisecondsAndStopsWhenCancelled) {
    const auto item = media("r128_snapshots.wav", stereo(sine(-18), 4));
    std::vector<double> times;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto report = analyze_source_loudness_controlled(
        mlt::test::real_runtime(), item, {0.5, 2.85, 48000, 2}, cancel,
        [&](const LoudnessAnalysisSnapshot& s) { times.push_back(s.position_secs); });
    ASSERT_TRUE(report) << report.error().message();
    ASSERT_EQ(times.size(), 23u);
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], 0.1 * static_cast<double>(i + 1), 1e-9);

    // The flag raised from the third snapshot stops the analysis before the
    // next chunk: this sound renders a second a chunk, so after the first
    // chunk's ten.
    std::size_t seen = 0;
    const auto stopped = analyze_source_loudness_controlled(mlt::test::real_runtime(), item, whole(item), cancel,
                                                            [&](const LoudnessAnalysisSnapshot&) {
                                                                if (++seen == 3) cancel->store(true);
                                                            });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "MLT audio analysis was cancelled");
    EXPECT_EQ(seen, 10u);
}

// The compiled-timeline driver over the same one-clip graph a source
// analysis renders: the same report, progress rising to 1, and the
// caller's cancellation as the cancelled export.
TEST(CompiledTimelineLoudness, MatchesTheSourceAnalysisAndReportsProgress) {
    const auto item = media("r128_timeline.wav", stereo(sine(-23), 6));
    const auto contract = build_source_timeline_spec_at_rate(item, item.media_info.fps);
    ASSERT_TRUE(contract);
    auto compiled = mlt::timeline::CompiledTimeline::compile(mlt::test::real_runtime(), *contract);
    ASSERT_TRUE(compiled) << compiled.error().message();
    std::vector<float> progress;
    std::size_t snapshots = 0;
    const auto report = analyze_compiled_timeline_loudness_observed(
        *compiled, {1.0, 5.0, 48000, 2}, [] { return false; }, [&](float f) { progress.push_back(f); },
        [&](const LoudnessAnalysisSnapshot&) { ++snapshots; });
    ASSERT_TRUE(report) << report.error().message();
    const auto source = analyze_source_loudness(mlt::test::real_runtime(), item, {1.0, 5.0, 48000, 2});
    ASSERT_TRUE(source) << source.error().message();
    ASSERT_TRUE(report->integrated_lufs && source->integrated_lufs);
    EXPECT_NEAR(*report->integrated_lufs, *source->integrated_lufs, 1e-9);
    EXPECT_EQ(snapshots, 40u);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 0.0F);
    EXPECT_EQ(progress.back(), 1.0F);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    std::size_t asked = 0;
    const auto cancelled = analyze_compiled_timeline_loudness_controlled(
        *compiled, {0.0, 6.0, 48000, 2}, [&] { return ++asked > 3; }, {});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "MLT export was cancelled");
    EXPECT_EQ(asked, 4u);

    const auto wrong = analyze_compiled_timeline_loudness_controlled(*compiled, {0.0, 6.0, 44100, 2}, {}, {});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(),
              "MLT returned an invalid audio frame: loudness analysis requires 48000 Hz / 2 channels, got 44100 Hz / 2 "
              "channels");
}

class LoudnessCommands : public ::testing::Test {
protected:
    void SetUp() override {
        tone_ = media("cmd_loud_tone.wav", stereo(sine(-23), 12));
        silent_ = media("cmd_loud_silent.wav", stereo("0", 3));
        short_ = media("cmd_loud_short.wav", stereo(sine(-20), 0.25));
        video_ = media("cmd_loud_video.mp4", "-f lavfi -i testsrc=size=64x36:rate=25:duration=1 -pix_fmt yuv420p");
        types::ProjectState project;
        project.media_items = {tone_, silent_, short_, video_};
        state_ = state::app::AppState::create(std::move(project), 10);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        ASSERT_TRUE(commands::loudness::register_commands(dispatcher_));
        ASSERT_TRUE(commands::loudness_stream::register_commands(dispatcher_));
    }
    void TearDown() override { EXPECT_EQ(call("stop_loudness_stream", nlohmann::json::object()), "json:null"); }

    std::string call(const std::string& command, const nlohmann::json& args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, args, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static nlohmann::json range(const types::MediaItem& item, double in, double out) {
        return {{"mediaId", item.id.to_string()}, {"sourceIn", in}, {"sourceOut", out}};
    }
    std::vector<nlohmann::json> samples() const {
        std::vector<nlohmann::json> out;
        for (const auto& e : app_.emitted()) {
            if (e.event == "loudness:update") out.push_back(e.payload);
        }
        return out;
    }

    test::ScratchDir home_{"loudness-home"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (home_.path() / "cache").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (home_.path() / "data").string()};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
    types::MediaItem tone_;
    types::MediaItem silent_;
    types::MediaItem short_;
    types::MediaItem video_;
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(LoudnessCommands, MeasureClipLoudnessAnswersTheReportsReadings) {
    // 0..0 measures the whole item.
    const std::string whole_item = call("measure_clip_loudness", range(tone_, 0, 0));
    ASSERT_TRUE(whole_item.starts_with("json:{\"integrated_lufs\":")) << whole_item;
    const auto measured = nlohmann::json::parse(whole_item.substr(5));
    const Ffmpeg oracle = ffmpeg_ebur128(tone_.file_path);
    EXPECT_NEAR(measured["integrated_lufs"].get<double>(), oracle.integrated, 0.1);
    EXPECT_NEAR(measured["true_peak_dbfs"].get<double>(), oracle.peak, 0.2);
    EXPECT_NEAR(measured["lra"].get<double>(), oracle.lra, 0.1);

    EXPECT_EQ(call("measure_clip_loudness", range(video_, 0, 0)),
              R"(json:{"integrated_lufs":null,"true_peak_dbfs":null,"lra":null})");
    const std::string silence = call("measure_clip_loudness", range(silent_, 0, 3));
    EXPECT_TRUE(silence.starts_with(R"(json:{"integrated_lufs":null,"true_peak_dbfs":null,"lra":)")) << silence;
    EXPECT_EQ(call("measure_clip_loudness", range(tone_, -1, 2)),
              "error:" + TavikError::edit_rejected("invalid audio analysis range: -1..2").to_json().dump());
    const std::string bad_id = call("measure_clip_loudness", {{"mediaId", "tone.wav"}, {"sourceIn", 0}, {"sourceOut", 0}});
    EXPECT_TRUE(bad_id.starts_with(R"(error:{"code":"EditRejected","details":"invalid media_id: )")) << bad_id;
    EXPECT_EQ(state_->render.render_slots->available_permits(), 4u);
}

TEST_F(LoudnessCommands, TheStreamSendsASamplePerHundredMillisecondsAndOneRunsAtATime) {
    // 0.25 s of audio: samples at 0.1 and 0.2, none for the last 50 ms.
    ASSERT_EQ(call("start_loudness_stream", range(short_, 0, 0)), "json:null");
    ASSERT_TRUE(test::wait_until_true([&] { return samples().size() >= 2; }));
    // Stopping a stream that ended by itself only joins it.
    EXPECT_EQ(call("stop_loudness_stream", nlohmann::json::object()), "json:null");
    auto got = samples();
    ASSERT_EQ(got.size(), 2u) << nlohmann::json(got).dump();
    EXPECT_DOUBLE_EQ(got[0]["t"].get<double>(), 0.1);
    EXPECT_DOUBLE_EQ(got[1]["t"].get<double>(), 0.2);
    for (const char* key : {"lufs_m", "lufs_s", "lufs_i", "lra", "true_peak_dbfs"}) EXPECT_TRUE(got[1].contains(key));
    EXPECT_TRUE(got[1]["true_peak_dbfs"].is_number());

    // An unknown item leaves the running stream alone; an item without
    // audio stops it and starts none.
    ASSERT_EQ(call("start_loudness_stream", range(tone_, 0, 0)), "json:null");
    ASSERT_TRUE(test::wait_until_true([&] { return samples().size() >= 4; }));
    const std::string unknown =
        call("start_loudness_stream", {{"mediaId", "00000000-0000-4000-8000-0000000000ff"}, {"sourceIn", 0}, {"sourceOut", 0}});
    EXPECT_TRUE(unknown.starts_with(R"(error:{"code":"MediaNotFound")")) << unknown;
    EXPECT_EQ(call("start_loudness_stream", range(video_, 0, 0)), "json:null");
    // The stream was joined before the start answered: its samples are all in.
    const std::size_t after_stop = samples().size();
    EXPECT_EQ(call("stop_loudness_stream", nlohmann::json::object()), "json:null");
    EXPECT_EQ(samples().size(), after_stop);
    // Its samples rose by 0.1 s from the start of its range.
    got = samples();
    for (std::size_t i = 2; i < got.size(); ++i) EXPECT_NEAR(got[i]["t"].get<double>(), 0.1 * double(i - 1), 1e-9);

    // The diagnostics hold one stream per start that ran; none in flight.
    for (const auto& session : state_->session.mlt_diagnostics->snapshot().sessions) {
        if (session.kind != MltSessionKind::OfflineAnalysis) continue;
        EXPECT_EQ(session.requests, 2u);
        EXPECT_EQ(session.in_flight, 0u);
        EXPECT_EQ(session.active_sessions, 0u);
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::loudness_analysis
