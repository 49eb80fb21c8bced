#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/diagnostics_timing.hpp"

#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mlt_engine/diagnostics_json.hpp"
#include "utils/json/json.hpp"

namespace tavik::mlt_engine {
namespace {

using Kind = MltSessionKind;

// A copy: snapshots are often temporaries.
std::optional<MltSessionDiagnostic> session(const MltDiagnosticsSnapshot& s, Kind kind) {
    for (const auto& d : s.sessions) {
        if (d.kind == kind) return d;
    }
    return std::nullopt;
}

void record_error(const MltDiagnostics& d, bool retryable, bool fatal, const char* code = "renderFailed") {
    d.begin_operation(Kind::ProgramPreview, "renderFrame", true)
        .record(MltOperationOutcome::error(code, "it broke", retryable, fatal));
}

TEST(MltDiagnostics, FreshRegistryIsHealthyAndEmpty) {
    const MltDiagnostics d;
    const auto s = d.snapshot();
    EXPECT_EQ(s.health, MltHealth::healthy);
    EXPECT_EQ(s.requests + s.completed + s.cancelled + s.errors, 0u);
    EXPECT_EQ(s.workers + s.active_sessions + s.active_audio + s.in_flight, 0u);
    EXPECT_TRUE(s.sessions.empty());
    EXPECT_TRUE(s.recent_errors.empty());
    EXPECT_EQ(*json::to_text(s),
              R"({"health":"healthy","workers":0,"activeSessions":0,"activeAudio":0,"inFlight":0,)"
              R"("requests":0,"completed":0,"cancelled":0,"errors":0,"sessions":[],"recentErrors":[]})");
}

TEST(MltDiagnostics, OneOkOperationFillsItsKindOnly) {
    const MltDiagnostics d;
    auto observation = d.begin_operation(Kind::Thumbnail, "renderThumbnail", false);
    {
        const auto during = d.snapshot();
        ASSERT_EQ(during.sessions.size(), 1u);
        EXPECT_EQ(during.sessions[0].in_flight, 1u);
        EXPECT_EQ(during.in_flight, 1u);
    }
    observation.record(MltOperationOutcome::ok());
    observation.record(MltOperationOutcome::error("late", "ignored", true, true));  // once only

    const auto s = d.snapshot();
    const auto thumb = session(s, Kind::Thumbnail);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->requests, 1u);
    EXPECT_EQ(thumb->completed, 1u);
    EXPECT_EQ(thumb->in_flight, 0u);
    EXPECT_EQ(thumb->errors, 0u);
    EXPECT_EQ(thumb->last_operation, "renderThumbnail");
    EXPECT_EQ(thumb->request_timing.count, 1u);
    EXPECT_EQ(thumb->request_timing.window_count, 1u);
    ASSERT_TRUE(thumb->request_timing.last_ms);
    EXPECT_EQ(thumb->request_timing.last_ms, thumb->request_timing.p50_ms);
    EXPECT_EQ(thumb->request_timing.last_ms, thumb->request_timing.p95_ms);
    EXPECT_EQ(thumb->request_timing.last_ms, thumb->request_timing.max_ms);
    // Not a frame operation: the frame window stays empty.
    EXPECT_EQ(thumb->frame_timing, MltTimingSummary{});
    EXPECT_EQ(s.health, MltHealth::healthy);
}

TEST(MltDiagnostics, OutcomesCountAsTheirKind) {
    const MltDiagnostics d;
    d.begin_operation(Kind::Export, "export", false).record(MltOperationOutcome::cancelled());
    d.begin_operation(Kind::Export, "export", false)
        .record(MltOperationOutcome::error("exportFailed", "disk full", true, false));
    { auto dropped = d.begin_operation(Kind::Export, "export", false); }  // dropped unrecorded
    auto finished = d.begin_operation(Kind::Export, "export", false);
    finished.finish();  // recorded elsewhere: the drop adds nothing

    const auto e = session(d.snapshot(), Kind::Export);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->requests, 4u);
    EXPECT_EQ(e->completed, 3u);
    EXPECT_EQ(e->cancelled, 2u);
    EXPECT_EQ(e->errors, 1u);
    EXPECT_EQ(e->in_flight, 1u);  // the finished one was never recorded
}

TEST(MltDiagnostics, MovedObservationRecordsOnceFromItsNewOwner) {
    const MltDiagnostics d;
    auto first = d.begin_operation(Kind::SourceMonitor, "renderSourceFrame", true);
    std::thread worker([moved = std::move(first)]() mutable { moved.record(MltOperationOutcome::ok()); });
    worker.join();
    const auto s = session(d.snapshot(), Kind::SourceMonitor);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->completed, 1u);
    EXPECT_EQ(s->cancelled, 0u);
    EXPECT_EQ(s->frame_timing.count, 1u);
}

TEST(MltDiagnostics, TimingWindowKeeps240AndRanksPercentiles) {
    std::vector<double> one_to_twenty;
    for (int i = 20; i >= 1; --i) one_to_twenty.push_back(i);  // pushed largest first
    const auto ranked = summarize_timing(one_to_twenty, 20);
    EXPECT_EQ(ranked.p50_ms, 10.0);
    EXPECT_EQ(ranked.p95_ms, 19.0);
    EXPECT_EQ(ranked.max_ms, 20.0);
    EXPECT_EQ(ranked.last_ms, 1.0);
    EXPECT_EQ(summarize_timing(std::vector<double>{7.0}, 9), (MltTimingSummary{9, 1, 7.0, 7.0, 7.0, 7.0}));

    const MltDiagnostics d;
    for (int i = 0; i < 241; ++i) d.begin_operation(Kind::Proxy, "proxy", true).record(MltOperationOutcome::ok());
    const auto p = session(d.snapshot(), Kind::Proxy);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->request_timing.count, 241u);
    EXPECT_EQ(p->request_timing.window_count, 240u);
    EXPECT_EQ(p->frame_timing.window_count, 240u);
    EXPECT_LE(*p->request_timing.p50_ms, *p->request_timing.p95_ms);
    EXPECT_LE(*p->request_timing.p95_ms, *p->request_timing.max_ms);
}

TEST(MltDiagnostics, HealthFollowsTheErrorRing) {
    const MltDiagnostics d;
    record_error(d, true, false);
    EXPECT_EQ(d.snapshot().health, MltHealth::healthy);
    record_error(d, false, false, "badMedia");
    EXPECT_EQ(d.snapshot().health, MltHealth::degraded);
    for (int i = 0; i < 32; ++i) record_error(d, true, false);
    auto s = d.snapshot();
    EXPECT_EQ(s.health, MltHealth::healthy) << "the non-retryable error left the 32-entry ring";
    ASSERT_EQ(s.recent_errors.size(), 32u);
    EXPECT_EQ(s.recent_errors.front().id, 3u);
    EXPECT_EQ(s.recent_errors.back().id, 34u);

    record_error(d, true, true, "workerCrashed");
    for (int i = 0; i < 40; ++i) record_error(d, true, false);
    EXPECT_EQ(d.snapshot().health, MltHealth::failed) << "fatal lasts until reset_history";

    d.reset_history();
    s = d.snapshot();
    EXPECT_EQ(s.health, MltHealth::healthy);
    EXPECT_TRUE(s.recent_errors.empty());
    record_error(d, true, false);
    EXPECT_EQ(d.snapshot().recent_errors.front().id, 76u) << "ids keep counting across resets";
}

TEST(MltDiagnostics, ErrorRecordCarriesTheClassification) {
    const MltDiagnostics d;
    d.begin_operation(Kind::VideoCard, "renderVideoCard", false)
        .record(MltOperationOutcome::error("mediaOffline", "media is offline", false, false));
    const auto s = d.snapshot();
    ASSERT_EQ(s.recent_errors.size(), 1u);
    const auto& e = s.recent_errors[0];
    EXPECT_EQ(e.id, 1u);
    EXPECT_GT(e.t, 1'600'000'000'000u);
    EXPECT_EQ(e.session, Kind::VideoCard);
    EXPECT_EQ(e.operation, "renderVideoCard");
    EXPECT_EQ(e.code, "mediaOffline");
    EXPECT_EQ(e.message, "media is offline");
    EXPECT_FALSE(e.retryable);
    EXPECT_FALSE(e.fatal);
    auto text = *json::to_text(e);
    EXPECT_EQ(text.substr(text.find(",\"session\"")),
              R"(,"session":"videoCard","operation":"renderVideoCard","code":"mediaOffline",)"
              R"("message":"media is offline","retryable":false,"fatal":false})");
}

TEST(MltDiagnostics, ResetKeepsGaugesAndClearsHistory) {
    const MltDiagnostics d;
    d.worker_started(Kind::ProgramPreview);
    d.set_active_audio(Kind::ProgramPreview, 2);
    auto held = d.begin_operation(Kind::ProgramPreview, "renderFrame", true);
    d.begin_operation(Kind::ProgramPreview, "renderFrame", true).record(MltOperationOutcome::ok());
    d.reset_history();
    const auto p = session(d.snapshot(), Kind::ProgramPreview);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->workers, 1u);
    EXPECT_EQ(p->active_audio, 2u);
    EXPECT_EQ(p->in_flight, 1u);
    EXPECT_EQ(p->requests + p->completed, 0u);
    EXPECT_FALSE(p->last_operation);
    EXPECT_EQ(p->request_timing, MltTimingSummary{});
    held.record(MltOperationOutcome::ok());
    EXPECT_EQ(session(d.snapshot(), Kind::ProgramPreview)->in_flight, 0u);
}

TEST(MltDiagnostics, GaugesSaturateAndStopAtZero) {
    const MltDiagnostics d;
    d.set_active_audio(Kind::SourceMonitor, std::uint64_t{1} << 40);
    d.set_active_sessions(Kind::SourceMonitor, 5);
    EXPECT_EQ(session(d.snapshot(), Kind::SourceMonitor)->active_audio, std::numeric_limits<std::uint32_t>::max());
    d.worker_stopped(Kind::SourceMonitor);
    const auto s = session(d.snapshot(), Kind::SourceMonitor);
    EXPECT_EQ(s->workers, 0u);
    EXPECT_EQ(s->active_sessions, 0u);
    EXPECT_EQ(s->active_audio, 0u);

    {
        auto a = d.begin_active_session(Kind::Thumbnail);
        auto b = d.begin_active_session(Kind::Thumbnail);
        EXPECT_EQ(session(d.snapshot(), Kind::Thumbnail)->active_sessions, 2u);
        d.set_active_sessions(Kind::Thumbnail, 0);
    }
    EXPECT_EQ(session(d.snapshot(), Kind::Thumbnail)->active_sessions, 0u) << "guards stop at zero";
}

TEST(MltDiagnostics, SessionsComeInKindOrderAndSumsAddUp) {
    const MltDiagnostics d;
    d.worker_started(Kind::OfflineAnalysis);
    d.worker_started(Kind::ProgramPreview);
    d.worker_started(Kind::Thumbnail);
    d.worker_started(Kind::Thumbnail);
    const auto s = d.snapshot();
    ASSERT_EQ(s.sessions.size(), 3u);
    EXPECT_EQ(s.sessions[0].kind, Kind::ProgramPreview);
    EXPECT_EQ(s.sessions[1].kind, Kind::Thumbnail);
    EXPECT_EQ(s.sessions[2].kind, Kind::OfflineAnalysis);
    EXPECT_EQ(s.workers, 4u);
    const auto text = *json::to_text(s);
    EXPECT_NE(text.find(R"({"kind":"thumbnail","workers":2,"activeSessions":0,"activeAudio":0,"inFlight":0,)"
                        R"("requests":0,"completed":0,"cancelled":0,"errors":0,"lastOperation":null,)"
                        R"("requestTiming":{"count":0,"windowCount":0,"lastMs":null,"p50Ms":null,)"
                        R"("p95Ms":null,"maxMs":null},"frameTiming":{)"),
              std::string::npos)
        << text;
}

TEST(MltDiagnostics, PoisonedRegistrySkipsUpdatesAndReportsItself) {
    const MltDiagnostics d;
    d.worker_started(Kind::ProgramPreview);
    d.poison_for_testing();
    d.worker_started(Kind::ProgramPreview);
    d.begin_operation(Kind::ProgramPreview, "renderFrame", true).record(MltOperationOutcome::ok());
    const auto s = d.snapshot();
    EXPECT_EQ(s.health, MltHealth::failed);
    EXPECT_EQ(s.workers, 0u);
    EXPECT_TRUE(s.sessions.empty());
    ASSERT_EQ(s.recent_errors.size(), 1u);
    const auto& e = s.recent_errors[0];
    EXPECT_EQ(e.id, 0u);
    EXPECT_EQ(e.session, Kind::ProgramPreview);
    EXPECT_EQ(e.operation, "snapshot");
    EXPECT_EQ(e.code, "diagnosticsLockPoisoned");
    EXPECT_EQ(e.message, "MLT diagnostics registry lock is poisoned");
    EXPECT_FALSE(e.retryable);
    EXPECT_TRUE(e.fatal);
}

TEST(MltDiagnostics, ConcurrentOperationsAllReturnToZero) {
    const MltDiagnostics d;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&d] {
            for (int i = 0; i < 500; ++i) {
                auto o = d.begin_operation(Kind::PlaybackPrefetch, "prefetchFrame", true);
                if (i % 2 == 0) o.record(MltOperationOutcome::ok());
            }
        });
    }
    for (auto& t : threads) t.join();
    const auto p = session(d.snapshot(), Kind::PlaybackPrefetch);
    EXPECT_EQ(p->requests, 2000u);
    EXPECT_EQ(p->completed, 2000u);
    EXPECT_EQ(p->cancelled, 1000u);
    EXPECT_EQ(p->in_flight, 0u);
}

TEST(MltSessionKind, NamesInOrder) {
    const std::vector<std::pair<std::string_view, std::string_view>> expected = {
        {"programPreview", "ProgramPreview"}, {"frameEffects", "FrameEffects"},
        {"frameBypass", "FrameBypass"},       {"motionProxy", "MotionProxy"},
        {"playbackPrefetch", "PlaybackPrefetch"}, {"sourceMonitor", "SourceMonitor"},
        {"thumbnail", "Thumbnail"},           {"videoCard", "VideoCard"},
        {"export", "Export"},                 {"proxy", "Proxy"},
        {"offlineAnalysis", "OfflineAnalysis"}};
    ASSERT_EQ(expected.size(), kMltSessionKindCount);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto kind = static_cast<MltSessionKind>(i);
        EXPECT_EQ(json_name(kind), expected[i].first);
        EXPECT_EQ(display_name(kind), expected[i].second);
        EXPECT_EQ(*json::to_text(kind), "\"" + std::string(expected[i].first) + "\"");
    }
}

}  // namespace
}  // namespace tavik::mlt_engine
