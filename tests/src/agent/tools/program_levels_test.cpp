// The program loudness tool without a render: the range it measures and
// its refusals, the curve, the loudest moment and the silent spans it makes
// of the meter's readings, its progress events, and the dispatcher's
// refusals before any analysis slot is taken.

#include "agent/tools/program_levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/ipc/ipc_test_support.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::program_levels {
namespace {

using nlohmann::json;
namespace la = mlt_engine::loudness_analysis;
namespace cf = state::editor::clip_fixture;

MeasureLoudnessArgs range(std::optional<double> start, std::optional<double> end) { return {start, end}; }

TEST(ProgramLevelsRange, ClampedToTheSequenceAndRefusedWhenItIsNoRange) {
    using Range = std::pair<double, double>;
    EXPECT_EQ(resolve_range({}, 90), (Range{0, 90}));
    EXPECT_EQ(resolve_range(range(10, 500), 90), (Range{10, 90}));
    EXPECT_EQ(resolve_range(range(std::nullopt, 30), 90), (Range{0, 30}));
    EXPECT_EQ(resolve_range(range(100, 1300), 2000), (Range{100, 1300}));  // exactly 1200 s

    struct Refused {
        MeasureLoudnessArgs args;
        double length;
        std::string message;
    };
    const Refused cases[] = {
        {range(5, 5), 90, "invalid range 5..5 s; the sequence is 90.00 s long"},
        {range(-1, 5), 90, "invalid range -1..5 s; the sequence is 90.00 s long"},
        {range(95, std::nullopt), 90, "invalid range 95..90 s; the sequence is 90.00 s long"},
        {range(12.5, 3), 90.126, "invalid range 12.5..3 s; the sequence is 90.13 s long"},
        {range(0, 1300), 5000, "the range is 1300 s; measure at most 1200 s per call (pass start_sec/end_sec)"},
        {{}, 0, "the sequence is empty \u2014 place a clip with sound first"},
        {{}, std::nan(""), "the sequence is empty \u2014 place a clip with sound first"},
    };
    for (const Refused& c : cases) {
        const auto refused = resolve_range(c.args, c.length);
        ASSERT_FALSE(refused) << c.message;
        EXPECT_EQ(refused.error(), c.message);
    }
}

// A reading every 0.1 s from `from` (exclusive) to `to`, with the given
// momentary and short-term loudness.
void readings(std::vector<Observation>& out, double from, double to, std::optional<double> momentary,
              std::optional<double> short_term) {
    for (long k = std::lround(from * 10) + 1; k <= std::lround(to * 10); ++k) {
        out.push_back({momentary, short_term, static_cast<double>(k) / 10.0});
    }
}

TEST(ProgramLevelsSummary, NinetySecondsMakeACurveOfTwoSecondSteps) {
    std::vector<Observation> obs;
    readings(obs, 0, 90, -20.0, -21.04);
    const json summary = summarize(la::LoudnessAnalysisReport{-20.04, -1.06, 3.25, -18.0}, obs, 0, 90);
    EXPECT_EQ(summary["short_term_step_sec"], 2.0);
    ASSERT_EQ(summary["short_term"].size(), 45u);
    EXPECT_EQ(summary["short_term"][0], (json{{"lufs", -21.0}, {"t", 2.0}}));
    EXPECT_EQ(summary["short_term"][44]["t"], 90.0);
    EXPECT_EQ(summary["integrated_lufs"], -20.0);
    EXPECT_EQ(summary["true_peak_dbtp"], -1.1);
    EXPECT_EQ(summary["loudness_range_lu"], 3.3);  // halves away from zero
    EXPECT_EQ(summary["basis"], std::string(kBasis));
    EXPECT_EQ(summary["silence_threshold_lufs"], -50.0);
    EXPECT_EQ(summary["silent_span_count"], 0);
    EXPECT_EQ(summary["silent_spans"], json::array());
    EXPECT_EQ(summary["start_sec"], 0.0);
    EXPECT_EQ(summary["end_sec"], 90.0);
    // Keys in ascending order, as every tool result is written.
    const std::string text = summary.dump();
    EXPECT_LT(text.find("\"basis\""), text.find("\"end_sec\""));
    EXPECT_LT(text.find("\"silent_spans\""), text.find("\"start_sec\""));
    EXPECT_LT(text.find("\"start_sec\""), text.find("\"true_peak_dbtp\""));
}

TEST(ProgramLevelsSummary, SilentProgramAndTheLoudestReading) {
    std::vector<Observation> obs;
    readings(obs, 10, 20, std::nullopt, std::nullopt);
    const json silent = summarize({}, obs, 10, 20);
    EXPECT_TRUE(silent["loudest_short_term"].is_null());
    EXPECT_TRUE(silent["integrated_lufs"].is_null());
    EXPECT_EQ(silent["silent_span_count"], 1);
    EXPECT_EQ(silent["silent_spans"], (json::array({{{"start_sec", 10.0}, {"end_sec", 20.0}}})));
    EXPECT_EQ(silent["short_term"][0], (json{{"lufs", nullptr}, {"t", 11.0}}));

    // Of two equal loudest readings the later one is reported.
    std::vector<Observation> peaks;
    readings(peaks, 0, 1, -30.0, -30.0);
    peaks[2].short_term_lufs = -12.0;
    peaks[7].short_term_lufs = -12.0;
    peaks[5].short_term_lufs = std::nullopt;
    const json loud = summarize({}, peaks, 0, 1);
    EXPECT_EQ(loud["loudest_short_term"], (json{{"lufs", -12.0}, {"t", 0.8}}));
}

TEST(ProgramLevelsSummary, SilentRunsOpenEarlyAndMustLastHalfASecond) {
    std::vector<Observation> obs;
    readings(obs, 0, 2, -20.0, -20.0);
    obs[4].momentary_lufs = -60.0;  // one silent reading at 0.5: a run of 0.4 s
    obs[9].momentary_lufs = -50.0;  // not below the threshold
    for (int k : {12, 13, 14}) obs[k].momentary_lufs = std::nullopt;  // 1.3 .. 1.5
    const auto spans = silent_spans(obs, 0);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_NEAR(spans[0].start_sec, 0.9, 1e-9);
    EXPECT_NEAR(spans[0].end_sec, 1.5, 1e-9);

    // Never before the range start; a run still open at the end is closed.
    std::vector<Observation> edge;
    readings(edge, 5, 6, -70.0, std::nullopt);
    const auto opened = silent_spans(edge, 5.0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_DOUBLE_EQ(opened[0].start_sec, 5.0);
    EXPECT_DOUBLE_EQ(opened[0].end_sec, 6.0);

    // 3.04 .. 7.96 is written to one decimal.
    const std::vector<SilentSpan> one = {{3.04, 7.96}};
    EXPECT_EQ(silent_span_items(one), (json::array({{{"start_sec", 3.0}, {"end_sec", 8.0}}})));
}

TEST(ProgramLevelsSummary, TwentyFiveSpansAreCountedAndTwentyListed) {
    std::vector<Observation> obs;
    for (int span = 0; span < 25; ++span) {
        readings(obs, span * 2.0, span * 2.0 + 1.0, -20.0, -20.0);
        readings(obs, span * 2.0 + 1.0, span * 2.0 + 2.0, -80.0, -40.0);
    }
    const json summary = summarize({}, obs, 0, 50);
    EXPECT_EQ(summary["silent_span_count"], 25);
    ASSERT_EQ(summary["silent_spans"].size(), 20u);
    EXPECT_EQ(summary["silent_spans"][0], (json{{"start_sec", 0.7}, {"end_sec", 2.0}}));
    EXPECT_EQ(summary["silent_spans"][19], (json{{"start_sec", 38.7}, {"end_sec", 40.0}}));
}

TEST(ProgramLevelsProgress, WholeStepsOnlyWhenTheyGrowAndOnlyWithACallId) {
    ipc::testing::FakeApp app;
    MeasureObserver observer(ToolCtx{std::string("call-9")}, &app, 1000, 4.0);
    for (float f : {0.1F, 0.1004F, 0.2F, 0.15F, 0.2F}) observer.progress(f);
    std::vector<std::uint64_t> done;
    for (const auto& e : app.emitted()) {
        ASSERT_EQ(e.event, AGENT_TOOL_PROGRESS_EVENT);
        EXPECT_EQ(e.payload["stage"], "Measuring loudness");
        EXPECT_EQ(e.payload["total"], 1000);
        EXPECT_EQ(e.payload["tool_call_id"], "call-9");
        done.push_back(e.payload["done"]);
    }
    EXPECT_EQ(done, (std::vector<std::uint64_t>{100, 200}));

    ipc::testing::FakeApp quiet;
    MeasureObserver anonymous(ToolCtx{}, &quiet, 10, 0.0);
    anonymous.progress(0.55F);
    EXPECT_EQ(anonymous.last_done(), 5u);
    EXPECT_TRUE(quiet.emitted().empty());

    // Readings keep the range start added.
    observer.reading(la::LoudnessAnalysisSnapshot{-20.0, -21.0, std::nullopt, std::nullopt, std::nullopt, 0.3});
    EXPECT_EQ(observer.take_observations(), (std::vector<Observation>{{-20.0, -21.0, 4.3}}));
}

class MeasureLoudnessDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        auto sequence = state::editor::clip_fixture::sequence(
            {cf::track(2, types::TrackType::Audio, {cf::media(1, 2, cf::sec(0), cf::sec(10))})});
        types::ProjectState project;
        project.active_sequence_id = sequence.id;
        project.sequences = {sequence};
        state_ = state::app::AppState::create(std::move(project), 10);
    }
    ToolOutcome call(const std::string& args) {
        return runtime::block_on(dispatch_tool(ToolCall{"measure_loudness", args, &app_, state_, {}}));
    }
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_;
};

TEST_F(MeasureLoudnessDispatch, ArgumentsAreReadBeforeTheRuntimeIsLookedFor) {
    for (const char* bad : {R"({"start_sec":"zero"})", R"(5)", R"({"end_sec":{}})"}) {
        const ToolOutcome outcome = call(bad);
        EXPECT_TRUE(outcome.is_error) << bad;
        EXPECT_EQ(json::parse(outcome.result)["error"].get<std::string>().rfind("invalid args for measure_loudness: ", 0),
                  0u)
            << outcome.result;
    }
    // Readable arguments (null is absent, other keys ignored) reach the body,
    // which finds no render engine in this app.
    const ToolOutcome outcome = call(R"({"start_sec":null,"end_sec":5,"gain":3})");
    EXPECT_TRUE(outcome.is_error);
    EXPECT_NE(outcome.result.find("the MLT audio runtime is not available"), std::string::npos) << outcome.result;
}

}  // namespace
}  // namespace tavik::commands::agent_tools::program_levels
