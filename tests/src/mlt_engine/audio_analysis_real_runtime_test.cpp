// The analysis frame on the real runtime: media items rendered at 48 kHz
// stereo f32 through their one-clip graph, the sample peak against ffmpeg's
// astats, the peak command through the dispatcher, and how the frame
// records its outcomes in the window's diagnostics.

#include "mlt_engine/audio_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/audio_peak.hpp"
#include "audio/audio_source.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::mlt_engine::audio_analysis {
namespace {

namespace fs = std::filesystem;
namespace as = commands::audio_source;

// The media as ffprobe describes it; made with `ffmpeg <arguments>`.
types::MediaItem media(const std::string& name, const std::string& arguments) {
    const fs::path file = mlt::test::make_media(name, arguments);
    auto item = test::probe_media_item(file);
    EXPECT_TRUE(item) << name;
    return item.value_or(types::MediaItem{});
}

// 48 kHz stereo float WAV from an aevalsrc expression (both channels).
std::string tone(const std::string& left, const std::string& right, double seconds) {
    std::ostringstream args;
    args << "-f lavfi -i \"aevalsrc=exprs='" << left << "|" << right << "':s=48000:d=" << seconds
         << "\" -c:a pcm_f32le";
    return args.str();
}

// astats' overall peak level of [start, start + length) in dBFS.
double astats_peak(const fs::path& file, double start, double length) {
    std::ostringstream cmd;
    cmd << "ffmpeg -hide_banner -nostats -ss " << start << " -t " << length << " -i "
        << test::shell_quote(file.string())
        << " -af astats=measure_perchannel=none:measure_overall=Peak_level -f null - 2>&1 | "
           "sed -n 's/.*Peak level dB: *//p' | tail -1";
    const auto out = test::shell_output(cmd.str());
    EXPECT_TRUE(out && !out->empty()) << cmd.str();
    return out ? std::strtod(out->c_str(), nullptr) : NAN;
}

mlt::timeline::AudioRenderOptions range(double start, double end) { return {start, end, 48000, 2}; }

TEST(SourceAudioChunks, ComeInTheAnalysisFormatContiguousAndCoverTheRange) {
    const auto item = media("chunks.wav", tone("0.25*sin(2*PI*440*t)", "0.5*sin(2*PI*440*t)", 2));
    std::uint64_t next = 0;
    std::uint64_t bad = 0;
    double left_peak = 0;
    double right_peak = 0;
    const auto rendered = render_source_audio_chunks(
        mlt::test::real_runtime(), item, range(0.5, 1.5), [&](mlt::timeline::AudioChunk chunk) {
            if (chunk.offset != next || chunk.sample_rate != 48000 || chunk.channels != 2 ||
                chunk.samples.size() != std::size_t{chunk.frames} * 2) {
                ++bad;
            }
            for (std::size_t i = 0; i + 1 < chunk.samples.size(); i += 2) {
                left_peak = std::max(left_peak, double{std::fabs(chunk.samples[i])});
                right_peak = std::max(right_peak, double{std::fabs(chunk.samples[i + 1])});
            }
            next += chunk.frames;
            return std::expected<void, mlt::MltError>();
        });
    ASSERT_TRUE(rendered) << rendered.error().message();
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(next, 48000u);
    EXPECT_NEAR(left_peak, 0.25, 1e-3);
    EXPECT_NEAR(right_peak, 0.5, 1e-3);

    // The callback's error ends the render and comes back as it was.
    int calls = 0;
    const auto stopped = render_source_audio_chunks(mlt::test::real_runtime(), item, range(0, 2),
                                                    [&](mlt::timeline::AudioChunk) -> std::expected<void, mlt::MltError> {
                                                        ++calls;
                                                        return std::unexpected(analysis_cancelled());
                                                    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stopped.error().message(), "MLT audio analysis was cancelled");

    types::MediaItem offline = item;
    offline.file_path = (mlt::test::media_dir() / "gone.wav").string();
    offline.file_name = "gone.wav";
    offline.is_offline = true;
    const auto missing = render_source_audio_chunks(mlt::test::real_runtime(), offline, range(0, 1),
                                                    [](mlt::timeline::AudioChunk) { return std::expected<void, mlt::MltError>(); });
    ASSERT_FALSE(missing);
    ASSERT_NE(missing.error().source(), nullptr);
    EXPECT_EQ(missing.error().message(), "source media \"gone.wav\" is offline");
}

// 3 s of silence, a 440 Hz tone from 3 s to 4 s, 2 s of silence (`rate` Hz).
std::string edge_sound(int rate) {
    return "-f lavfi -i \"aevalsrc=exprs='if(between(t,3,4),0.5*sin(2*PI*440*t),0)':s=" + std::to_string(rate) +
           ":d=6\"";
}

// The range [start, end) at 16 kHz mono, as the speech analysis reads it.
std::vector<float> mono_16k(SourceAudioReader& reader, double start, double end) {
    std::vector<float> out;
    auto rendered = reader.render({start, end, 16000, 1}, [&](mlt::timeline::AudioChunk chunk) {
        EXPECT_EQ(chunk.offset, out.size());
        out.insert(out.end(), chunk.samples.begin(), chunk.samples.end());
        return std::expected<void, mlt::MltError>();
    });
    EXPECT_TRUE(rendered) << rendered.error().message();
    return out;
}

// The first sample louder than a tenth of the tone's amplitude.
std::optional<std::size_t> first_loud(const std::vector<float>& samples) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > 0.05f) return i;
    }
    return std::nullopt;
}

// MLT's file producer delivers sound late after a seek (seconds late at
// the one frame a second long audio-only files are analysed at, tens of
// milliseconds for compressed sound at thirty): a range that starts after
// 0 must still find the tone where it is.
TEST(SourceAudioChunks, FindTheToneWhereItIsWhateverTheRangeStartRateAndCodec) {
    constexpr double kHop = 0.010;  // the speech analysis' hop
    struct Case {
        const char* name;
        std::string arguments;
    };
    const Case cases[] = {
        {"edge_48k.wav", edge_sound(48000) + " -c:a pcm_s16le"},
        {"edge_96k.m4a", edge_sound(96000) + " -c:a aac -b:a 192k"},
        {"edge_48k.mp3", edge_sound(48000) + " -c:a libmp3lame -b:a 192k"},
        {"edge_pictured.mp4", "-f lavfi -i testsrc=size=160x120:rate=25:duration=6 " + edge_sound(48000) +
                                  " -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 192k -shortest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = media(c.name, c.arguments);
        for (const double start : {0.0, 1.5, 2.0, 3.0}) {
            SCOPED_TRACE(start);
            auto reader = SourceAudioReader::open(mlt::test::real_runtime(), item);
            ASSERT_TRUE(reader) << reader.error().message();
            const auto edge = first_loud(mono_16k(*reader, start, 5.0));
            ASSERT_TRUE(edge);
            EXPECT_NEAR(start + static_cast<double>(*edge) / 16000.0, 3.0, kHop);
        }
    }
}

// One reader reads ranges in order in one pass, going on inside the frame
// the last range ended in, and decodes again from the start for a range
// before the last: every way gives the samples of one read of the whole.
TEST(SourceAudioChunks, AReaderGivesTheSameSamplesInOrderOutOfOrderAndWhole) {
    const auto item = media("edge_48k.wav", edge_sound(48000) + " -c:a pcm_s16le");
    auto whole_reader = SourceAudioReader::open(mlt::test::real_runtime(), item);
    ASSERT_TRUE(whole_reader) << whole_reader.error().message();
    const auto whole = mono_16k(*whole_reader, 0, 6);
    ASSERT_EQ(whole.size(), 96000u);

    auto reader = SourceAudioReader::open(mlt::test::real_runtime(), item);
    ASSERT_TRUE(reader) << reader.error().message();
    // 2.25 s ends inside a one-second frame; 2.25 s, 4 s and 5.5 s go on.
    const double cuts[] = {0, 2.25, 4, 5.5};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        SCOPED_TRACE(cuts[i]);
        const auto part = mono_16k(*reader, cuts[i], cuts[i + 1]);
        const auto from = static_cast<std::ptrdiff_t>(cuts[i] * 16000);
        ASSERT_EQ(part.size(), static_cast<std::size_t>(cuts[i + 1] * 16000) - static_cast<std::size_t>(from));
        EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + from));
    }
    const auto earlier = mono_16k(*reader, 1.5, 3.5);
    ASSERT_EQ(earlier.size(), 32000u);
    EXPECT_TRUE(std::equal(earlier.begin(), earlier.end(), whole.begin() + 24000));
}

// Analyses that read a file span by span call once per span; the reader
// one call leaves is what the next goes on with, unless the file changed.
TEST(SourceAudioChunks, CallsInOrderGoOnWithTheSameSamplesAndAChangedFileIsReadAgain) {
    test::ScratchDir scratch("kept-reader");
    const fs::path file = scratch.path() / "spans.wav";
    const auto write = [&](const char* expression) {
        ASSERT_TRUE(test::shell_output("ffmpeg -nostdin -y -v error -f lavfi -i \"aevalsrc=exprs='" +
                                       std::string(expression) + "':s=48000:d=6\" -c:a pcm_s16le " +
                                       test::shell_quote(file.string())));
    };
    const auto read = [](const types::MediaItem& item, double start, double end) {
        std::vector<float> out;
        auto rendered = render_source_audio_chunks(mlt::test::real_runtime(), item, {start, end, 16000, 1},
                                                   [&](mlt::timeline::AudioChunk chunk) {
                                                       out.insert(out.end(), chunk.samples.begin(), chunk.samples.end());
                                                       return std::expected<void, mlt::MltError>();
                                                   });
        EXPECT_TRUE(rendered) << rendered.error().message();
        return out;
    };
    write("if(between(t,3,4),0.5*sin(2*PI*440*t),0)");
    auto item = test::probe_media_item(file);
    ASSERT_TRUE(item);
    const auto whole = read(*item, 0, 6);
    std::vector<float> spans;
    for (const auto& [start, end] : {std::pair{0.0, 2.25}, {2.25, 4.0}, {4.0, 6.0}}) {
        const auto part = read(*item, start, end);
        spans.insert(spans.end(), part.begin(), part.end());
    }
    EXPECT_EQ(spans, whole);

    // Left after its first span, the reader of the old file is not used for the new one.
    const auto first = read(*item, 0, 2.25);
    write("0.25*sin(2*PI*440*t)");
    item = test::probe_media_item(file);
    ASSERT_TRUE(item);
    const auto changed = read(*item, 2.25, 3.0);
    ASSERT_FALSE(changed.empty());
    float peak = 0;
    for (const float v : changed) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.25, 0.01);
}

TEST(SourceSamplePeak, EqualsAstatsPeakLevel) {
    struct Case {
        const char* name;
        std::string arguments;
        double start;
        double end;
    };
    const Case cases[] = {
        {"peak_sine.wav", tone("0.5*sin(2*PI*997*t)", "0.3*sin(2*PI*997*t)", 2), 0, 2},
        {"peak_right.wav", tone("0.1*sin(2*PI*300*t)", "0.8*sin(2*PI*1234*t)", 2), 0.5, 1.5},
        // Louder in its second half than in the range measured.
        {"peak_steps.wav", tone("if(lt(t,1),0.2,0.9)*sin(2*PI*500*t)", "0", 2), 0.25, 0.75},
        {"peak_noise.wav", "-f lavfi -i \"anoisesrc=a=0.4:c=pink:r=48000:d=2:s=7\" -ac 2 -c:a pcm_f32le", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = media(c.name, c.arguments);
        const auto peak = analyze_source_sample_peak(mlt::test::real_runtime(), item, range(c.start, c.end));
        ASSERT_TRUE(peak) << peak.error().message();
        ASSERT_TRUE(peak->has_value());
        EXPECT_NEAR(**peak, astats_peak(item.file_path, c.start, c.end - c.start), 0.01);
    }

    // Full scale is 0 dBFS, nothing clamps a float source above it, and
    // digital silence has no peak.
    const auto full = media("peak_full.wav", tone("if(eq(n,100),1,0)", "0", 1));
    const auto over = media("peak_over.wav", tone("2*sin(2*PI*250*t)", "0", 1));
    const auto silent = media("peak_silent.wav", tone("0", "0", 1));
    const auto at_full = analyze_source_sample_peak(mlt::test::real_runtime(), full, range(0, 1));
    const auto above = analyze_source_sample_peak(mlt::test::real_runtime(), over, range(0, 1));
    const auto none = analyze_source_sample_peak(mlt::test::real_runtime(), silent, range(0, 1));
    ASSERT_TRUE(at_full && above && none);
    ASSERT_TRUE(at_full->has_value() && above->has_value());
    EXPECT_NEAR(**at_full, 0.0, 1e-6);
    EXPECT_NEAR(**above, 20 * std::log10(2.0), 0.01);
    EXPECT_FALSE(none->has_value());
}

// The window's state holding the fixtures as project media, behind the
// dispatcher with the real runtime managed.
class AnalyzeAudioPeakCommand : public ::testing::Test {
protected:
    void SetUp() override {
        tone_ = media("cmd_tone.wav", tone("if(lt(t,1),0.5,0)*sin(2*PI*1000*t)", "0", 2));
        video_ = media("cmd_video.mp4", "-f lavfi -i testsrc=size=64x36:rate=25:duration=1 -pix_fmt yuv420p");
        types::ProjectState project;
        project.media_items = {tone_, video_};
        state_ = state::app::AppState::create(std::move(project), 10);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        ASSERT_TRUE(commands::audio_peak::register_commands(dispatcher_));
    }

    std::string call(const std::string& path, double start, double end) {
        ipc::testing::Recorder recorder;
        const nlohmann::json args = {{"path", path}, {"startSecs", start}, {"endSecs", end}};
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("analyze_audio_peak", args, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    std::optional<MltSessionDiagnostic> offline_analysis() const {
        for (const auto& session : state_->session.mlt_diagnostics->snapshot().sessions) {
            if (session.kind == MltSessionKind::OfflineAnalysis) return session;
        }
        return std::nullopt;
    }

    test::ScratchDir home_{"audio-analysis-home"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (home_.path() / "cache").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (home_.path() / "data").string()};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
    types::MediaItem tone_;
    types::MediaItem video_;
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(AnalyzeAudioPeakCommand, AnswersThePeakOrTheReasonThereIsNone) {
    const std::string loud = call(tone_.file_path, 0, 1);
    ASSERT_TRUE(loud.starts_with("json:")) << loud;
    EXPECT_NEAR(std::strtod(loud.c_str() + 5, nullptr), 20 * std::log10(0.5), 0.01);

    const auto rejected = [](const std::string& reason) {
        return "error:" + TavikError::edit_rejected(reason).to_json().dump();
    };
    EXPECT_EQ(call(tone_.file_path, 1.25, 2), rejected("cannot normalize a silent audio range"));
    EXPECT_EQ(call(tone_.file_path, 1, 1), rejected("invalid audio analysis range: 1..1"));
    EXPECT_EQ(call(video_.file_path, 0, 1), rejected("media \"cmd_video.mp4\" has no audio to normalize"));
    const std::string unknown = call((mlt::test::media_dir() / "cmd_tone.wav/").string() + "x", 0, 1);
    EXPECT_TRUE(unknown.starts_with("error:{\"code\":\"Io\"")) << unknown;

    // Two renders recorded as offline analyses, one of them a success; the
    // refusals before the render recorded nothing; every permit is back.
    const auto recorded = offline_analysis();
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->requests, 2u);
    EXPECT_EQ(recorded->completed, 2u);
    EXPECT_EQ(recorded->errors, 0u);
    EXPECT_EQ(recorded->in_flight, 0u);
    EXPECT_EQ(recorded->active_sessions, 0u);
    EXPECT_EQ(recorded->last_operation, "analyzeAudioPeak");
    EXPECT_EQ(state_->render.render_slots->available_permits(), 4u);
}

TEST_F(AnalyzeAudioPeakCommand, FailuresAndFaultsOfTheWorkAreShapedAndRecorded) {
    const auto runtime = std::make_shared<const mlt::MltRuntime>(mlt::test::real_runtime());
    const auto diagnostics = state_->session.mlt_diagnostics;
    const auto failed = runtime::block_on(as::run_mlt_audio_analysis<int>(
        runtime, diagnostics, "analyzeAudioPeak", [](const mlt::MltRuntime&) -> AnalysisResult<int> {
            return std::unexpected(invalid_audio("audio peak analysis received a non-finite sample"));
        }));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_json().dump(),
              R"({"code":"PlaybackError","details":"MLT audio analysis analyzeAudioPeak failed: MLT returned an invalid audio frame: audio peak analysis received a non-finite sample"})");

    const auto faulted = runtime::block_on(as::run_mlt_audio_analysis<int>(
        runtime, diagnostics, "measureClipLoudness", [](const mlt::MltRuntime&) -> AnalysisResult<int> {
            throw std::runtime_error("boom");
        }));
    ASSERT_FALSE(faulted);
    EXPECT_EQ(faulted.error().to_json().dump(),
              R"({"code":"Internal","details":"MLT audio analysis worker measureClipLoudness failed: boom"})");

    const auto cancelled = runtime::block_on(as::run_mlt_audio_analysis<int>(
        runtime, diagnostics, "streamLoudness",
        [](const mlt::MltRuntime&) -> AnalysisResult<int> { return std::unexpected(analysis_cancelled()); }));
    ASSERT_FALSE(cancelled);

    types::MediaItem offline = tone_;
    offline.is_offline = true;
    offline.file_path = "/nowhere/offline.wav";
    offline.file_name = "offline.wav";
    const auto source = runtime::block_on(as::run_mlt_audio_analysis<std::optional<double>>(
        runtime, diagnostics, "analyzeAudioPeak",
        [offline](const mlt::MltRuntime& mlt) { return analyze_source_sample_peak(mlt, offline, range(0, 1)); }));
    ASSERT_FALSE(source);

    const auto snapshot = diagnostics->snapshot();
    ASSERT_EQ(snapshot.recent_errors.size(), 3u);
    EXPECT_EQ(snapshot.recent_errors[0].code, "invalidAudioFrame");
    EXPECT_EQ(snapshot.recent_errors[1].code, "analysisWorkerFailed");
    EXPECT_EQ(snapshot.recent_errors[1].message, "boom");
    EXPECT_FALSE(snapshot.recent_errors[1].retryable);
    EXPECT_EQ(snapshot.recent_errors[2].code, "sourceSpecFailed");
    EXPECT_EQ(snapshot.recent_errors[2].message, "source media \"offline.wav\" is offline");
    EXPECT_TRUE(snapshot.recent_errors[2].retryable);
    const auto recorded = offline_analysis();
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->cancelled, 1u);
    EXPECT_EQ(recorded->errors, 3u);
    EXPECT_EQ(recorded->in_flight, 0u);
    EXPECT_EQ(recorded->active_sessions, 0u);
}

}  // namespace
}  // namespace tavik::mlt_engine::audio_analysis
