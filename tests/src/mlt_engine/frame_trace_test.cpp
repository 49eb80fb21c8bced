#include "mlt_engine/frame_trace.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/diagnostics_json.hpp"
#include "utils/json/json.hpp"

namespace tavik::mlt_engine {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

const FrameRequestIdentity kRequest{*utils::Uuid::parse("0a1b2c3d-0000-4000-8000-00000000000f"), 12, 48};

// Switches forced for one test, back to the environment's afterwards.
struct Switches {
    explicit Switches(FrameTraceSwitches s) { set_frame_trace_switches_for_testing(s); }
    ~Switches() { set_frame_trace_switches_for_testing(std::nullopt); }
};

template <class T>
void put(mlt::timeline::NativeFrameCapture& c, std::size_t at, T v) {
    std::memcpy(c.record.bytes.data() + at, &v, sizeof v);
}

TEST(FrameTrace, TimingsFollowTheValidMarks) {
    const FrameTrace trace(kRequest, std::chrono::steady_clock::now());
    struct Case {
        std::optional<Ms> received, render, done;
        Ms total;
        OptionalMs queue, worker, render_ms, post, reply;
        const char* worker_text;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, 10ms, {}, {}, {}, {}, {},
         "worker_state=not_received queue_ms=na worker_ms=na reply_ms=na"},
        {2ms, std::nullopt, 8ms, 10ms, 2.0, 6.0, {}, {}, 2.0,
         "worker_state=completed queue_ms=2.000000 worker_ms=6.000000 reply_ms=2.000000 render_ms=na post_render_ms=na"},
        {2ms, 5ms, 8ms, 10ms, 2.0, 6.0, 3.0, 3.0, 2.0,
         "worker_state=completed queue_ms=2.000000 worker_ms=6.000000 reply_ms=2.000000 render_ms=3.000000 "
         "post_render_ms=3.000000"},
        {2ms, 5ms, std::nullopt, 10ms, 2.0, {}, 3.0, {}, {},
         "worker_state=running queue_ms=na worker_ms=na reply_ms=na"},
        {std::nullopt, std::nullopt, 8ms, 10ms, {}, {}, {}, {}, {},
         "worker_state=invalid queue_ms=na worker_ms=na reply_ms=na"},
        // Completed later than the total: invalid, and the render mark is
        // measured against the total instead.
        {2ms, 5ms, 12ms, 10ms, 2.0, {}, 3.0, {}, {}, "worker_state=invalid queue_ms=na worker_ms=na reply_ms=na"},
        // Received after the total: nothing is valid.
        {11ms, std::nullopt, std::nullopt, 10ms, {}, {}, {}, {}, {},
         "worker_state=running queue_ms=na worker_ms=na reply_ms=na"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        trace.mark_for_testing(c.received, c.render, c.done);
        const auto t = trace.timings(c.total);
        EXPECT_EQ(t.queue_ms, c.queue) << i;
        EXPECT_EQ(t.worker_ms, c.worker) << i;
        EXPECT_EQ(t.render_ms, c.render_ms) << i;
        EXPECT_EQ(t.post_render_ms, c.post) << i;
        EXPECT_EQ(t.reply_ms, c.reply) << i;
        EXPECT_EQ(trace.worker_stage_text(c.total), c.worker_text) << i;
    }
}

TEST(FrameTrace, StageLineNamesSessionRequestAndOutcome) {
    const FrameTrace trace(kRequest, std::chrono::steady_clock::now());
    trace.mark_for_testing(1ms, std::nullopt, std::nullopt);
    const std::string line = frame_stage_line("ProgramPreview", "renderFrame", trace, 4ms, "ok");
    EXPECT_EQ(line, "playback_frame session=ProgramPreview operation=renderFrame request=" + std::to_string(trace.id()) +
                        " sequence=0a1b2c3d00004000800000000000000f revision=12 frame=48 total_ms=4.000000 outcome=ok "
                        "worker_state=running queue_ms=na worker_ms=na reply_ms=na\n");
}

TEST(FrameTrace, IdsIncreaseAndMarksOverwrite) {
    const auto start = std::chrono::steady_clock::now();
    const FrameTrace a(kRequest, start);
    const FrameTrace b(kRequest, start);
    EXPECT_GT(b.id(), a.id());
    EXPECT_GE(a.id(), 1u);
    a.worker_received();
    a.worker_received();
    a.worker_completed();
    const auto t = a.timings(std::chrono::steady_clock::now() - start + 1s);
    ASSERT_TRUE(t.queue_ms);
    ASSERT_TRUE(t.worker_ms);
    EXPECT_GE(*t.worker_ms, 0.0);
}

TEST(MltNativeCapture, StagesOnlyWhenEveryBatchCompleted) {
    mlt::timeline::NativeFrameCapture capture{};
    for (std::size_t i = 0; i < 11; ++i) put<double>(capture, 32 + 8 * i, 1.0 + static_cast<double>(i));
    put<std::uint64_t>(capture, 16, 3);
    put<std::uint64_t>(capture, 24, 2);
    put<std::uint64_t>(capture, 120, 2);
    auto native = MltNativeCapture::from_native(capture);
    for (const auto& stage : native.stages_ms) EXPECT_FALSE(stage);

    put<std::uint64_t>(capture, 24, 3);
    native = MltNativeCapture::from_native(capture);
    EXPECT_EQ(native.stages_ms[0], 1.0);   // acquire
    EXPECT_EQ(native.stages_ms[9], 10.0);  // download
    EXPECT_FALSE(native.stages_ms[10]) << "gpu needs every batch timed";
    EXPECT_FALSE(native.composite);

    put<std::uint64_t>(capture, 120, 3);
    put<std::uint64_t>(capture, 144, 1);
    put<double>(capture, 152, 4.0);                                       // setup
    put<double>(capture, 160, -1.0);                                      // background
    put<double>(capture, 184, std::numeric_limits<double>::quiet_NaN());  // flush
    put<double>(capture, 192, std::numeric_limits<double>::infinity());   // total
    put<double>(capture, 200, 0.5);                                       // cpu
    native = MltNativeCapture::from_native(capture);
    EXPECT_EQ(native.stages_ms[10], 11.0);
    ASSERT_TRUE(native.composite);
    EXPECT_EQ(native.composite->stages_ms[0], 4.0);
    EXPECT_FALSE(native.composite->stages_ms[1]);
    EXPECT_FALSE(native.composite->stages_ms[2]);
    EXPECT_FALSE(native.composite->total_ms);
    EXPECT_EQ(native.composite->cpu_ms, 0.5);

    const std::string text = *json::to_text(native);
    EXPECT_EQ(text.find(R"({"calls":3,"completed":3,"gpuSamples":3,"dispatches":0,"completionWaits":0,"stagesMs":{"acquire":1.0,"download":10.0,"encode":8.0,"fence":9.0,"gpu":11.0,"lock":5.0,)"),
              0u)
        << text;
    EXPECT_NE(text.find(R"("composite":{"stagesMs":{"assembly":0.0,"background":null,"flush":null,"join":0.0,"setup":4.0},"totalMs":null,"cpuMs":0.5,)"),
              std::string::npos)
        << text;
}

TEST(CapturedFrames, RecordedOnlyWithFrameCapture) {
    for (const bool capture : {false, true}) {
        Switches on(FrameTraceSwitches{!capture, capture});
        const MltDiagnostics d;
        auto observation = d.begin_operation(MltSessionKind::ProgramPreview, "renderFrame", true);
        const auto trace = observation.trace_frame(kRequest);
        ASSERT_TRUE(trace);
        EXPECT_TRUE(observation.trace()->same_trace(*trace));
        trace->worker_received();
        trace->render_completed();
        trace->worker_completed();
        observation.record(MltOperationOutcome::ok());
        const auto frames = d.snapshot().sessions.at(0).captured_frames;
        if (!capture) {
            EXPECT_TRUE(frames.empty()) << "stage lines alone keep no captured frames";
            continue;
        }
        ASSERT_EQ(frames.size(), 1u);
        const auto& f = frames[0];
        EXPECT_EQ(f.request_id, trace->id());
        EXPECT_EQ(f.request, kRequest);
        EXPECT_EQ(f.outcome, "ok");
        EXPECT_TRUE(f.queue_ms && f.worker_ms && f.render_ms && f.post_render_ms && f.reply_ms);
        EXPECT_FALSE(f.pull_stages_ms);
        const std::string text = *json::to_text(f);
        EXPECT_EQ(text.find(R"({"requestId":)" + std::to_string(trace->id()) +
                            R"(,"sequence":"0a1b2c3d00004000800000000000000f","revision":12,"frame":48,"outcome":"ok","totalMs":)"),
                  0u)
            << text;
        EXPECT_NE(text.find(R"(,"pullStagesMs":{},"native":null})"), std::string::npos) << text;
    }
}

TEST(CapturedFrames, NoTraceWithBothSwitchesOff) {
    Switches off(FrameTraceSwitches{false, false});
    const MltDiagnostics d;
    auto observation = d.begin_operation(MltSessionKind::FrameEffects, "renderFrame", true);
    EXPECT_FALSE(observation.trace_frame(kRequest));
    observation.record(MltOperationOutcome::cancelled());
    EXPECT_TRUE(d.snapshot().sessions.at(0).captured_frames.empty());
}

TEST(CapturedFrames, UnreceivedRequestKeepsOnlyTotalAndOutcome) {
    Switches on(FrameTraceSwitches{false, true});
    const MltDiagnostics d;
    auto observation = d.begin_operation(MltSessionKind::FrameBypass, "renderFrame", true);
    ASSERT_TRUE(observation.trace_frame(kRequest));
    observation.record(MltOperationOutcome::error("renderAborted", "aborted", true, false));
    const auto f = d.snapshot().sessions.at(0).captured_frames.at(0);
    EXPECT_EQ(f.outcome, "error");
    EXPECT_GE(f.total_ms, 0.0);
    EXPECT_FALSE(f.queue_ms || f.worker_ms || f.render_ms || f.post_render_ms || f.reply_ms);
}

}  // namespace
}  // namespace tavik::mlt_engine
