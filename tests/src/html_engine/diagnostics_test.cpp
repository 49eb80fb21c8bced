// The page host's diagnostics: switches, events, the trace and the lines.
#include "html_engine/diagnostics.hpp"

#include <map>

#include <gtest/gtest.h>

#include "preview/tick_capture.hpp"
#include "tavik-html-engine/diagnostics.hpp"

namespace tavik::html_engine_host::diagnostics {
namespace {

Switches switches_of(std::map<std::string, std::string> env) {
    return Switches::from([&](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

TEST(HostDiagnostics, SwitchesAreOnlyExactlyOne) {
    EXPECT_FALSE(switches_of({{"TAVIK_HTML_WORKER_DIAG", "yes"}}).enabled);
    EXPECT_FALSE(switches_of({{"TAVIK_HTML_WORKER_DIAG", "1 "}}).enabled);
    EXPECT_TRUE(switches_of({{"TAVIK_HTML_WORKER_DIAG", "1"}}).enabled);
    EXPECT_TRUE(switches_of({{"TAVIK_HTML_PAGE_WORKER_ONESHOT", "1"}}).oneshot);
    EXPECT_FALSE(switches_of({{"TAVIK_HTML_PAGE_WORKER_ONESHOT", "true"}}).oneshot);
    // Phases alone install no engine sink.
    const Switches phases_only = switches_of({{"TAVIK_HTML_PHASE_DIAG", "1"}});
    EXPECT_TRUE(phases_only.phases);
    EXPECT_FALSE(install_engine_sink(phases_only));
    EXPECT_FALSE(install_engine_sink(switches_of({{"TAVIK_HTML_WORKER_DIAG", "1"}})));
}

TEST(HostDiagnostics, AFullRecorderCountsWhatItDrops) {
    html_engine::WorkerDiagRecorder recorder;
    for (std::size_t i = 0; i < html_engine::WorkerDiagRecorder::kMaxQueued + 5; ++i) {
        recorder.record(html_engine::WorkerEvent{.kind = "paint", .time_secs = double(i)});
    }
    const html_engine::WorkerDiagBatch batch = recorder.try_take_batch();
    ASSERT_EQ(batch.events.size(), html_engine::WorkerDiagRecorder::kMaxBatch);
    EXPECT_EQ(batch.events.front().time_secs, 0.0);  // the oldest stay, the newest were lost
    EXPECT_EQ(batch.dropped_total, 5u);
    EXPECT_EQ(batch.queued_approx, html_engine::WorkerDiagRecorder::kMaxQueued - 32);
}

TEST(HostDiagnostics, EnginePhasesMoveOntoTheDiagnosticsClock) {
    const auto now = std::chrono::steady_clock::now();
    html_engine::FramePhase phase{.started = now - std::chrono::milliseconds(5),
                                  .ended = now - std::chrono::milliseconds(1),
                                  .phase = "engine_paint_wait",
                                  .outcome = "answered",
                                  .page = 42};
    html_engine::WorkerEvent event = phase_event(phase, 100.0, now);
    EXPECT_EQ(event.kind, "engine_paint_wait");
    EXPECT_EQ(event.page, 42u);
    EXPECT_NEAR(event.begin_ms, 95.0, 1e-6);
    EXPECT_NEAR(event.end_ms, 99.0, 1e-6);
    EXPECT_EQ(event.outcome, "answered");
    // Without request data there are no request keys.
    EXPECT_FALSE(event.request_id || event.counter || event.request_time_secs);
    preview::TickRecord record;
    record.html_worker = html_engine::WorkerDiagBatch{{event}, 0, 0, false};
    const std::string json = preview::tick_record_json(record);
    EXPECT_EQ(json.find("requestId"), std::string::npos) << json;
    EXPECT_EQ(json.find("requestTimeSecs"), std::string::npos) << json;
    EXPECT_EQ(json.find("\"counter\""), std::string::npos) << json;

    phase.time = 1.5;
    phase.request = 9;
    phase.count = 3;
    event = phase_event(phase, 100.0, now);
    EXPECT_EQ(event.request_time_secs, 1.5);
    EXPECT_EQ(event.request_id, 9u);
    EXPECT_EQ(event.counter, 3u);
}

TEST(HostDiagnostics, TheTraceStartsOnce) {
    EXPECT_EQ(trace_seconds(nullptr), 6.0);
    EXPECT_EQ(trace_seconds("soon"), 6.0);
    EXPECT_EQ(trace_seconds("2.5"), 2.5);
    std::vector<std::tuple<std::string, std::string, double>> calls;
    TraceOnce trace([&](std::string_view categories, std::string_view path, double secs) {
        calls.emplace_back(categories, path, secs);
        return false;
    });
    EXPECT_TRUE(trace.start("/tmp/trace.json", nullptr));
    EXPECT_FALSE(trace.start("/tmp/other.json", "1"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::get<0>(calls[0]), kTraceCategories);
    EXPECT_EQ(std::get<1>(calls[0]), "/tmp/trace.json");
    EXPECT_EQ(std::get<2>(calls[0]), 6.0);
}

TEST(HostDiagnostics, LinesOnStandardError) {
    const PageRef page{0xab, 1920, 1080};
    EXPECT_EQ(warm_line(1.23456, page, 0.04), "html_warm t=1.235 page=0xab size=1920x1080 step=Some(0.04)");
    EXPECT_EQ(ask_line(2.0, page, std::nullopt, true), "html_ask t=2.000 page=0xab size=1920x1080 step=None underway=true");
    EXPECT_EQ(answer_line(2.0, 12.34, page, false), "html_answer t=2.000 ms=12.3 page=0xab available=false");
    EXPECT_EQ(ahead_line({.time = 0.5, .elapsed_ms = 3.26, .ready = 2, .asked = true, .warm = false,
                          .render_ms = 3.0, .publish_wait_ms = 0.125, .worker = "77"},
                         page),
              "html_ahead t=0.500 ms=3.3 ready=2 page=0xab size=1920x1080 asked=true warm=false render_ms=3.000 "
              "publish_wait_ms=0.125 worker=77");
}

}  // namespace
}  // namespace tavik::html_engine_host::diagnostics
