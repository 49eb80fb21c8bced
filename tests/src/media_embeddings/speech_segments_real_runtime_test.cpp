// Speech segments on the real runtime: sox tone bursts whose gaps straddle
// the bridging limit and an espeak-ng sentence, found at their edges to
// within one hop; the page's command through the dispatcher with its
// refusals and empty answers; and the agent tools' entry by file path.

#include "media_embeddings/speech_segments.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/speech_segments.hpp"
#include "ipc/dispatch.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::speech_segments {
namespace {

namespace fs = std::filesystem;

// One 20 ms hop, and the rounding of the times that fall on its edges.
constexpr double kHop = 0.02 + 1e-9;

// Silence and 440 Hz tones at half scale, 48 kHz mono, in the given
// order of (seconds, tone or not); also the edges of the tones.
struct Bursts {
    fs::path file;
    std::vector<std::pair<double, double>> tones;
};

Bursts make_bursts(const fs::path& folder, const std::vector<std::pair<double, bool>>& layout) {
    std::ostringstream parts;
    double t = 0;
    Bursts out{folder / "bursts.wav", {}};
    int n = 0;
    for (const auto& [seconds, tone] : layout) {
        const fs::path part = folder / ("part" + std::to_string(n++) + ".wav");
        std::ostringstream make;
        make << "sox -n -r 48000 -c 1 " << test::shell_quote(part.string())
             << (tone ? " synth " + std::to_string(seconds) + " sine 440 vol 0.5" : " trim 0 " + std::to_string(seconds));
        EXPECT_TRUE(test::shell_output(make.str())) << make.str();
        parts << ' ' << test::shell_quote(part.string());
        if (tone) out.tones.emplace_back(t, t + seconds);
        t += seconds;
    }
    EXPECT_TRUE(test::shell_output("sox" + parts.str() + " -b 16 " + test::shell_quote(out.file.string())));
    return out;
}

types::MediaItem probed(const fs::path& file) {
    auto item = test::probe_media_item(file);
    EXPECT_TRUE(item) << file;
    return item.value_or(types::MediaItem{});
}

// The stretches ffmpeg's silencedetect hears at -35 dB with 0.4 s of
// silence, the detector's defaults, between 0 and `duration`.
std::vector<std::pair<double, double>> silencedetect_speech(const fs::path& file, double duration) {
    const auto out = test::shell_output("ffmpeg -hide_banner -nostats -i " + test::shell_quote(file.string()) +
                                        " -af silencedetect=noise=-35dB:d=0.4 -f null - 2>&1 | "
                                        "sed -n 's/.*silence_\\(start\\|end\\): *\\([0-9.]*\\).*/\\1 \\2/p'");
    EXPECT_TRUE(out);
    std::vector<std::pair<double, double>> speech;
    double cursor = 0;
    std::istringstream lines(out.value_or(""));
    std::string what;
    double at = 0;
    while (lines >> what >> at) {
        if (what == "start" && at > cursor) speech.emplace_back(cursor, at);
        if (what == "end") cursor = at;
    }
    if (cursor < duration - 0.4) speech.emplace_back(cursor, duration);
    return speech;
}

class SpeechSegmentsRealRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        bursts_ = make_bursts(dir_.path(), {{0.5, false}, {1.0, true}, {0.3, false}, {1.0, true}, {0.5, false},
                                           {1.0, true}, {0.5, false}});
        bursts_item_ = probed(bursts_.file);
        // The same sound under a picture, whose timeline runs at the video's rate.
        const fs::path av = dir_.path() / "bursts.mp4";
        ASSERT_TRUE(test::shell_output("ffmpeg -v error -f lavfi -i testsrc=s=64x36:r=25:d=4.8 -i " +
                                       test::shell_quote(bursts_.file.string()) +
                                       " -c:a aac -b:a 192k -pix_fmt yuv420p " + test::shell_quote(av.string())));
        pictured_item_ = probed(av);
        const fs::path said = dir_.path() / "said.wav";
        const fs::path spoken = dir_.path() / "spoken.wav";
        ASSERT_TRUE(test::shell_output("espeak-ng -w " + test::shell_quote(spoken.string()) +
                                       " 'The quick brown fox jumps over the lazy dog'"));
        ASSERT_TRUE(test::shell_output("sox " + test::shell_quote(spoken.string()) + " -r 48000 -c 2 " +
                                       test::shell_quote(said.string()) + " pad 1 1"));
        said_item_ = probed(said);
        video_ = probed(mlt::test::make_media("speech_silent_video.mp4",
                                              "-f lavfi -i testsrc=size=64x36:rate=25:duration=1 -pix_fmt yuv420p"));
        gone_ = bursts_item_;
        gone_.id = utils::Uuid::v4();
        gone_.file_path = (dir_.path() / "gone.wav").string();
        gone_.file_name = "gone.wav";
        gone_.is_offline = true;

        types::ProjectState project;
        project.media_items = {bursts_item_, pictured_item_, said_item_, video_, gone_};
        state_ = state::app::AppState::create(std::move(project), 10);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        ASSERT_TRUE(register_commands(dispatcher_));
    }

    std::string call(const nlohmann::json& args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(
            dispatcher_.invoke(ipc::testing::make_call("analyze_speech_segments", args, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::vector<SpeechSegment> segments(const types::MediaItem& item, double in, double out,
                                        const nlohmann::json& params = nullptr) {
        const std::string answer =
            call({{"mediaId", item.id.to_string()}, {"sourceIn", in}, {"sourceOut", out}, {"params", params}});
        EXPECT_TRUE(answer.starts_with("json:")) << answer;
        if (!answer.starts_with("json:")) return {};
        auto read = json::from_text<std::vector<SpeechSegment>>(answer.substr(5));
        EXPECT_TRUE(read);
        return read.value_or(std::vector<SpeechSegment>{});
    }
    Result<std::vector<SpeechSegment>> agent(const std::string& path, double start, double end, bool gate = true) {
        return runtime::block_on(detect_speech_in_slice(
            state_, std::make_shared<const mlt::MltRuntime>(mlt::test::real_runtime()), state_->session.mlt_diagnostics,
            path, start, end, std::nullopt, gate));
    }

    test::ScratchDir dir_{"speech-segments"};
    Bursts bursts_;
    types::MediaItem bursts_item_;
    types::MediaItem pictured_item_;
    types::MediaItem said_item_;
    types::MediaItem video_;
    types::MediaItem gone_;
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

void expect_edges(const std::vector<SpeechSegment>& found, const std::vector<std::pair<double, double>>& expected,
                  double tolerance) {
    ASSERT_EQ(found.size(), expected.size()) << json::to_text(found).value_or("?");
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_NEAR(found[i].start_secs, expected[i].first, tolerance) << i;
        EXPECT_NEAR(found[i].end_secs, expected[i].second, tolerance) << i;
    }
}

// The bursts at the default 400 ms gap: the first two joined.
std::vector<std::pair<double, double>> defaults_edges(const std::vector<std::pair<double, double>>& t) {
    return {{t[0].first, t[1].second}, {t[2].first, t[2].second}};
}

TEST_F(SpeechSegmentsRealRuntime, ToneBurstsAreFoundWithinOneHopAndGapsBridgedUpToTheLimit) {
    const auto& t = bursts_.tones;
    // The 300 ms gap is bridged at the default 400 ms, the 500 ms gap is not.
    const auto defaults = segments(bursts_item_, 0, 10);
    expect_edges(defaults, defaults_edges(t), kHop);
    for (const auto& s : defaults) EXPECT_NEAR(s.peak_dbfs, 20 * std::log10(0.5 / std::sqrt(2.0)), 0.1);

    // Below 300 ms every burst stands alone; above 500 ms all three join.
    expect_edges(segments(bursts_item_, 0, 10, {{"min_gap_ms", 250}}), t, kHop);
    expect_edges(segments(bursts_item_, 0, 10, {{"min_gap_ms", 550}, {"hop_ms", 10}}), {{t[0].first, t[2].second}},
                 0.01 + 1e-9);

    // Times are source times: a range from inside a burst starts at the
    // range, and one past the media is cut to it.
    const auto inside = segments(bursts_item_, 1.0, 2.0);
    expect_edges(inside, {{1.0, 2.0}}, kHop);
    EXPECT_DOUBLE_EQ(inside.at(0).start_secs, 1.0);
    expect_edges(segments(pictured_item_, 0, 10), defaults_edges(t), kHop);
    // Later ranges of the sound alone (read one frame a second) and under
    // a picture (at the video's rate) find the bursts where they are.
    for (const types::MediaItem* item : {&bursts_item_, &pictured_item_}) {
        SCOPED_TRACE(item->file_name);
        const auto later = segments(*item, 2.0, 60);
        expect_edges(later, {{2.0, t[1].second}, {t[2].first, t[2].second}}, kHop);
        EXPECT_DOUBLE_EQ(later.at(0).start_secs, 2.0);
        expect_edges(segments(*item, 3.0, 60), {{t[2].first, t[2].second}}, kHop);
    }

    // The agent's entry finds the same by the file's path.
    const auto by_path = agent(bursts_item_.file_path, 0, 10);
    ASSERT_TRUE(by_path) << by_path.error().to_json().dump();
    EXPECT_EQ(*by_path, defaults);
}

TEST_F(SpeechSegmentsRealRuntime, ASpokenSentenceIsOneSegmentWhereSilencedetectHearsIt) {
    const auto expected = silencedetect_speech(said_item_.file_path, said_item_.media_info.duration);
    ASSERT_EQ(expected.size(), 1u);
    expect_edges(segments(said_item_, 0, said_item_.media_info.duration), expected, kHop);
}

TEST_F(SpeechSegmentsRealRuntime, TheCommandRefusesBadArgumentsAndAnswersEmptyRanges) {
    const std::string id = bursts_item_.id.to_string();
    const auto ask = [&](const nlohmann::json& media, double in, double out, const nlohmann::json& params = nullptr) {
        return call({{"mediaId", media}, {"sourceIn", in}, {"sourceOut", out}, {"params", params}});
    };
    const auto error = [](const TavikError& e) { return "error:" + e.to_json().dump(); };
    const std::string range = error(TavikError::edit_rejected("speech analysis range must be finite and non-negative"));
    const double duration = bursts_item_.media_info.duration;
    EXPECT_EQ(ask("not-a-uuid", 0, 1).rfind("error:{\"code\":\"EditRejected\",\"details\":\"invalid media_id: ", 0), 0u);
    const std::string unknown = utils::Uuid::v4().to_string();
    EXPECT_EQ(ask(unknown, 0, 1), error(TavikError(error_kind::MediaNotFound{unknown, ""})));
    EXPECT_EQ(ask(id, -0.001, 1), range);
    EXPECT_EQ(ask(id, -0.0, 1).rfind("json:[{", 0), 0u);
    EXPECT_EQ(ask(id, duration, duration + 1), "json:[]");
    EXPECT_EQ(ask(id, 2, 1), "json:[]");
    EXPECT_EQ(ask(video_.id.to_string(), -5, 1), "json:[]");  // no audio: answered before the range is read
    EXPECT_EQ(ask(id, 0, 1, {{"hop_ms", 0}}), error(TavikError::edit_rejected("speech RMS hop must be within 1..=1000ms")));
    EXPECT_EQ(ask(id, 0, 1, {{"threshold_dbfs", -120.5}}),
              error(TavikError::edit_rejected("speech threshold must be finite and within -120..=0 dBFS")));
    EXPECT_EQ(ask(id, 0, 1, nlohmann::json::array({nullptr, nullptr, 60001, nullptr})),
              error(TavikError::edit_rejected("speech gap and minimum duration must not exceed 60 seconds")));
    const std::string unreadable = ask(id, 0, 1, {{"hop_ms", "twenty"}});
    EXPECT_NE(unreadable.find("params"), std::string::npos) << unreadable;
    EXPECT_FALSE(unreadable.starts_with("json:")) << unreadable;
    EXPECT_EQ(ask(gone_.id.to_string(), 0, 1),
              error(TavikError(error_kind::PlaybackError{"MLT speech analysis failed: source media \"gone.wav\" is offline"})));

    // The render's outcomes are recorded under the command's name.
    const auto snapshot = state_->session.mlt_diagnostics->snapshot();
    ASSERT_FALSE(snapshot.recent_errors.empty());
    EXPECT_EQ(snapshot.recent_errors.back().code, "sourceSpecFailed");
    for (const auto& session : snapshot.sessions) {
        if (session.kind != mlt_engine::MltSessionKind::OfflineAnalysis) continue;
        EXPECT_EQ(session.last_operation, "analyzeSpeechSegments");
        EXPECT_EQ(session.in_flight, 0u);
        EXPECT_EQ(session.active_sessions, 0u);
    }
}

TEST_F(SpeechSegmentsRealRuntime, TheAgentEntryGatesLooksUpByPathAndAnswersEmptyRanges) {
    const auto empty = [](const Result<std::vector<SpeechSegment>>& r) { return r && r->empty(); };
    EXPECT_TRUE(empty(agent("/nowhere/at/all.wav", 0, 10, false)));
    const auto missing = agent("/nowhere/at/all.wav", 0, 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_json().dump(),
              TavikError(error_kind::MediaNotFound{"", "/nowhere/at/all.wav"}).to_json().dump());
    const std::string path = bursts_item_.file_path;
    EXPECT_TRUE(empty(agent(path, -1, 3)));
    EXPECT_TRUE(empty(agent(path, 3, 3)));
    EXPECT_TRUE(empty(agent(path, 0, std::nan(""))));
    EXPECT_TRUE(empty(agent(path, bursts_item_.media_info.duration, 100)));
    const auto offline = agent(gone_.file_path, 0, 1);
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().to_json().dump(),
              TavikError(error_kind::PlaybackError{"MLT speech analysis failed: source media \"gone.wav\" is offline"})
                  .to_json()
                  .dump());
}

}  // namespace
}  // namespace tavik::commands::speech_segments
