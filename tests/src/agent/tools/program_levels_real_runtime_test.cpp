// The program loudness tool and the inline clip levels on the real runtime.
// A sequence of sox clips (a tone, a gap of digital silence, noise at half
// volume) is measured by the tool through the dispatcher; the same render
// contract, written as MLT XML and played by melt, is measured by ffmpeg's
// ebur128 filter, and both must agree. The clip levels are checked for
// their cache (a range measured before is answered while every analysis
// slot is taken), their silence, their 60 s limit and their short wait.

#include "agent/tools/program_levels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/levels.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/probed_media.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::program_levels {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace cf = state::editor::clip_fixture;
using state::editor::clip_fixture::uid;

struct Ebur128 {
    double integrated = std::nan("");
    double true_peak = std::nan("");
};

// ffmpeg's summary of `ebur128=peak=true` over a whole file.
Ebur128 ebur128_of(const fs::path& file) {
    const auto out = test::shell_output("ffmpeg -hide_banner -nostats -i " + test::shell_quote(file.string()) +
                                        " -af ebur128=peak=true -f null - 2>&1");
    EXPECT_TRUE(out);
    const std::string text = out.value_or("");
    const auto summary = text.rfind("Summary:");
    const std::string tail = summary == std::string::npos ? text : text.substr(summary);
    const auto read = [&](const char* pattern) {
        std::smatch m;
        if (!std::regex_search(tail, m, std::regex(pattern))) return std::nan("");
        return std::strtod(m[1].str().c_str(), nullptr);
    };
    return {read(R"(I:\s+(-?[0-9.]+) LUFS)"), read(R"(Peak:\s+(-?[0-9.]+) dBFS)")};
}

fs::path sox_clip(const std::string& name, const std::string& synth) {
    const fs::path file = mlt::test::media_dir() / name;
    if (!fs::exists(file)) {
        const auto made = test::shell_output("sox -n -r 48000 -c 2 -b 16 " + test::shell_quote(file.string()) + " " +
                                             synth + " 2>&1");
        EXPECT_TRUE(made) << synth;
    }
    return file;
}

types::MediaItem probed(const fs::path& file, int id) {
    auto item = test::probe_media_item(file);
    EXPECT_TRUE(item) << file;
    types::MediaItem media = item.value_or(types::MediaItem{});
    media.id = uid(id);
    return media;
}

types::clip::Clip placed(int id, const types::MediaItem& item, double at, double length, double volume = 1.0) {
    const auto ms = [](double s) { return types::Time::from_rational(std::llround(s * 1000), 1000); };
    auto clip = state::editor::clip_fixture::media(id, 2, ms(at), ms(at + length));
    clip.media_ref = item.id;
    clip.audio_volume = types::Static<double>{volume};
    return clip;
}

class ProgramLevelsRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        tone_ = probed(sox_clip("program_tone.wav", "synth 4 sine 997 gain -9"), 901);
        gap_ = probed(sox_clip("program_gap.wav", "trim 0 3"), 902);
        noise_ = probed(sox_clip("program_noise.wav", "synth 3 pinknoise gain -6"), 903);
        auto lane = cf::track(2, types::TrackType::Audio,
                          {placed(1, tone_, 0, 4), placed(2, gap_, 4, 3), placed(3, noise_, 7, 3, 0.5)});
        sequence_ = state::editor::clip_fixture::sequence({lane});
        sequence_.width = 320;
        sequence_.height = 180;
        types::ProjectState project;
        project.active_sequence_id = sequence_.id;
        project.sequences = {sequence_};
        project.media_items = {tone_, gap_, noise_};
        state_ = state::app::AppState::create(std::move(project), 10);
    }

    ToolOutcome measure(const std::string& args, ToolCtx ctx = {}, platform::AppHandle* app = nullptr) {
        return runtime::block_on(
            dispatch_tool(ToolCall{"measure_loudness", args, app != nullptr ? app : &app_, state_, std::move(ctx)}));
    }

    // What melt plays of the contract the tool measures, as a WAV file.
    fs::path melt_render() {
        const std::vector<types::Sequence> sequences = {sequence_};
        const std::vector<types::MediaItem> media = {tone_, gap_, noise_};
        auto spec = mlt_engine::compiler::build_timeline_spec_with_registry(
            {sequence_, sequences, media, nullptr, mlt_engine::compiler::MltCompileOptions{}});
        EXPECT_TRUE(spec) << spec.error().message();
        spec->audio_sample_rate = 48000;
        auto graph = mlt::timeline::CompiledTimeline::compile(mlt::test::real_runtime(), *spec);
        EXPECT_TRUE(graph) << graph.error().message();
        const fs::path dump = mlt::test::media_dir() / "program_levels.mlt";
        EXPECT_TRUE(graph->write_mlt_xml(dump));
        const fs::path wav = mlt::test::media_dir() / "program_levels_melt.wav";
        fs::remove(wav);
        const std::string command =
            std::string(TAVIK_PEER_ENV) + "MLT_REPOSITORY=" + test::shell_quote(TAVIK_MLT_REPOSITORY) +
            " MLT_DATA=" + test::shell_quote(TAVIK_MLT_DATA) + " FREI0R_PATH=/nonexistent melt -quiet " +
            test::shell_quote(dump.string()) + " -consumer " + test::shell_quote("avformat:" + wav.string()) +
            " vn=1 acodec=pcm_f32le frequency=48000 channels=2 real_time=0 2>&1";
        const auto ran = test::shell_output(command);
        EXPECT_TRUE(ran) << command;
        return wav;
    }

    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_;
    types::Sequence sequence_;
    types::MediaItem tone_;
    types::MediaItem gap_;
    types::MediaItem noise_;
};

TEST_F(ProgramLevelsRuntime, TheProgramReadsAsFfmpegReadsMeltsRenderOfTheSameGraph) {
    const ToolOutcome outcome = measure("{}", ToolCtx{std::string("call-loud")});
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const json result = json::parse(outcome.result);
    const Ebur128 oracle = ebur128_of(melt_render());
    ASSERT_TRUE(result["integrated_lufs"].is_number()) << outcome.result;
    EXPECT_NEAR(result["integrated_lufs"].get<double>(), oracle.integrated, 0.1) << outcome.result;
    ASSERT_TRUE(result["true_peak_dbtp"].is_number());
    EXPECT_NEAR(result["true_peak_dbtp"].get<double>(), oracle.true_peak, 0.3);
    EXPECT_EQ(result["start_sec"], 0.0);
    EXPECT_EQ(result["end_sec"], 10.0);
    EXPECT_EQ(result["short_term_step_sec"], 1.0);
    EXPECT_EQ(result["short_term"].size(), 10u);
    // The gap of digital silence, opened 0.4 s before its first silent
    // reading; the loudest moment is in the tone.
    ASSERT_EQ(result["silent_span_count"], 1) << outcome.result;
    EXPECT_NEAR(result["silent_spans"][0]["start_sec"].get<double>(), 4.0, 0.45);
    EXPECT_NEAR(result["silent_spans"][0]["end_sec"].get<double>(), 7.3, 0.35);
    EXPECT_LT(result["loudest_short_term"]["t"].get<double>(), 7.5);

    // Progress in whole seconds of the range, growing, up to the total.
    std::vector<std::uint64_t> done;
    for (const auto& e : app_.emitted()) {
        if (e.event != AGENT_TOOL_PROGRESS_EVENT) continue;
        EXPECT_EQ(e.payload["total"], 10);
        done.push_back(e.payload["done"]);
    }
    ASSERT_FALSE(done.empty());
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(std::adjacent_find(done.begin(), done.end()), done.end());
    EXPECT_EQ(done.back(), 10u);
}

TEST_F(ProgramLevelsRuntime, ARangeOfTheProgramAndTheRefusals) {
    const ToolOutcome tone = measure(R"({"start_sec":0.5,"end_sec":3.5})");
    ASSERT_FALSE(tone.is_error) << tone.result;
    const json result = json::parse(tone.result);
    // The tone alone: 997 Hz at -9 dBFS in both channels reads -9 LUFS.
    EXPECT_NEAR(result["integrated_lufs"].get<double>(), -9.0, 0.2) << tone.result;
    EXPECT_NEAR(result["true_peak_dbtp"].get<double>(), -9.0, 0.2);
    EXPECT_EQ(result["silent_span_count"], 0);

    const ToolOutcome long_range = measure(R"({"start_sec":0,"end_sec":1300})");
    ASSERT_FALSE(long_range.is_error);  // clamped to the 10 s sequence
    const ToolOutcome backwards = measure(R"({"start_sec":12})");
    EXPECT_TRUE(backwards.is_error);
    EXPECT_NE(backwards.result.find("invalid range 12..10 s; the sequence is 10.00 s long"), std::string::npos)
        << backwards.result;

    // A sequence without clips is refused as empty, before any slot is taken.
    auto empty = cf::sequence({cf::track(2, types::TrackType::Audio)});
    empty.width = 320;
    empty.height = 180;
    types::ProjectState project;
    project.active_sequence_id = empty.id;
    project.sequences = {empty};
    state_ = state::app::AppState::create(std::move(project), 10);
    std::vector<runtime::AsyncSemaphore::Permit> held;
    for (int i = 0; i < 4; ++i) held.push_back(state_->render.render_slots->try_acquire());
    const ToolOutcome nothing = measure("{}");
    EXPECT_TRUE(nothing.is_error);
    EXPECT_EQ(json::parse(nothing.result)["error"],
              "Agent tool rejected: the sequence is empty \u2014 place a clip with sound first")
        << nothing.result;
}

// Cancels its call when the first progress of it goes out.
class CancellingApp : public ipc::testing::FakeApp {
public:
    void emit_all(std::string_view event, const nlohmann::json& payload) override {
        FakeApp::emit_all(event, payload);
        if (event == AGENT_TOOL_PROGRESS_EVENT) cancel_tool_call(payload["tool_call_id"].get<std::string>());
    }
};

TEST_F(ProgramLevelsRuntime, CancelledWhileMeasuring) {
    CancellingApp app;
    app.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
    const ToolOutcome outcome = measure("{}", ToolCtx{std::string("call-stop")}, &app);
    forget_tool_call("call-stop");
    EXPECT_TRUE(outcome.is_error);
    EXPECT_EQ(json::parse(outcome.result)["error"], "Agent tool rejected: cancelled by user") << outcome.result;
}

TEST_F(ProgramLevelsRuntime, ClipLevelsAreCachedPerRangeAndWaitBriefly) {
    const auto levels_of = [&](const types::MediaItem& media, double in, double out) {
        return runtime::block_on(levels::measure_source(app_, state_, media, in, out));
    };
    const levels::SourceLevels first = levels_of(tone_, 1.0, 3.0);
    ASSERT_TRUE(first.levels) << first.unavailable;
    EXPECT_NEAR(*first.levels->integrated_lufs, ebur128_of(tone_.file_path).integrated, 0.1);

    // Digital silence has no loudness.
    const levels::SourceLevels silent = levels_of(gap_, 0.0, 3.0);
    ASSERT_TRUE(silent.levels) << silent.unavailable;
    json receipt = json::object();
    levels::insert_levels(receipt, silent, true, "basis", std::nullopt, 0);
    EXPECT_EQ(receipt["levels"]["silent"], true);
    EXPECT_TRUE(receipt["levels"]["integrated_lufs"].is_null());
    EXPECT_TRUE(receipt["levels"]["max_momentary_lufs"].is_null());

    // Exactly a minute is measured inline.
    const types::MediaItem minute = probed(sox_clip("levels_minute.wav", "synth 60 sine 440 gain -20"), 951);
    EXPECT_TRUE(levels_of(minute, 0.0, 60.0).levels);

    // With every slot taken, the range measured before is answered from the
    // cache at once, and a range a millisecond longer gives up after the
    // short wait.
    std::vector<runtime::AsyncSemaphore::Permit> held;
    for (int i = 0; i < 4; ++i) {
        auto permit = state_->render.render_slots->try_acquire();
        ASSERT_TRUE(permit);
        held.push_back(std::move(permit));
    }
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(levels_of(tone_, 1.0004, 3.0), first);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    started = std::chrono::steady_clock::now();
    const levels::SourceLevels busy = levels_of(tone_, 1.0, 3.001);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(busy.unavailable, "measurement failed: IO error: timed out waiting for an MLT loudness analysis slot");
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_LT(waited, std::chrono::seconds(20));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::program_levels
