#include "preview/tick_capture.hpp"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "src/preview/child_check.hpp"

namespace tavik::preview {
namespace {

using namespace std::chrono_literals;
using testing::expect;
using testing::in_child;

TEST(TickCapture, UploadBytesSaturate) {
    EXPECT_EQ(tick_capture::upload_bytes(1920, 1080), 8'294'400u);
    EXPECT_EQ(tick_capture::upload_bytes(70'000, 70'000), 19'600'000'000u);
    EXPECT_EQ(tick_capture::upload_bytes(0xFFFF'FFFF, 0xFFFF'FFFF), 18446744073709551615u);
    EXPECT_EQ(tick_capture::micros(-5us), 0u);
    EXPECT_EQ(tick_capture::micros(1'500'999ns), 1'500u);
}

TEST(TickCapture, RecordForm) {
    TickRecord r;
    r.epoch = 3;
    r.start_elapsed_us = 10;
    r.duration_us = 20;
    r.span_count = 2;
    r.spans[0] = {std::nullopt, "present_lock", 1, 2};
    r.spans[1] = {7, "upload_staging_copy", 2, 9};
    r.upload_count = 1;
    r.uploads[0] = {"overlay", 2, 3, 24, true};
    EXPECT_EQ(tick_record_json(r),
              R"({"epoch":3,"startElapsedUs":10,"durationUs":20,"frame":null,"requestedSleepUs":null,)"
              R"("spanCount":2,"spans":[{"phase":"present_lock","beginUs":1,"endUs":2},)"
              R"({"phase":"upload_staging_copy","beginUs":2,"endUs":9,"cpuUs":7}],"overflow":0,)"
              R"("uploads":[{"kind":"overlay","width":2,"height":3,"bytes":24,"staged":true}],)"
              R"("uploadCount":1,"uploadOverflow":0,"uploadStaging":null})");
    r.frame = 12;
    r.upload_staging = UploadStats{1, 2, 3, 4, 5, 6, 7};
    html_engine::WorkerEvent phase{.kind = "engine_request", .page = 9, .begin_ms = 1.5, .end_ms = 2.5};
    phase.request_id = 4;
    phase.outcome = "answered";
    r.html_worker = html_engine::WorkerDiagBatch{{phase}, 2, 1, false};
    const std::string text = tick_record_json(r);
    EXPECT_NE(text.find(R"("frame":12,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("uploadStaging":{"retainedBytes":1,"peakBytes":2,"allocations":3,"hits":4,)"
                        R"("misses":5,"busy":6,"fallbacks":7},"htmlWorker":{"events":[{"kind":"engine_request","page":9,)"
                        R"("beginMs":1.5,"endMs":2.5,"timeSecs":0.0,"paint":{"enginePage":0,"timeSecs":0.0,)"
                        R"("elapsedMs":0.0,"renderMs":0.0,"publishWaitMs":0.0,"width":0,"height":0,"ready":0,)"
                        R"("asked":false,"warm":false},"playStartCount":0,"requestId":4,"outcome":"answered"}],)"
                        R"("queuedApprox":2,"droppedTotal":1,"readerBusy":false}})"),
              std::string::npos)
        << text;
}

TEST(TickCapture, OffRecordsNothing) {
    TickHistory history;
    const auto start = TickClock::now();
    {
        auto scope = history.begin_capture(1, start, start);
        EXPECT_EQ(tick_capture::measure("program_upload", [] { return 5; }), 5);
        tick_capture::presented(3);
    }
    EXPECT_TRUE(history.snapshot(1).empty());
}

TEST(TickCapture, TicksOfOneThreadAndEpoch) {
    in_child([] {
        std::string problems;
        ::setenv("TAVIK_TICK_CAPTURE", "1", 1);
        expect(problems, tick_capture::enabled(), "the switch");
        ::setenv("TAVIK_TICK_CAPTURE", "0", 1);  // read once: no effect now
        TickHistory history;
        const auto epoch_start = TickClock::now();
        // Nothing is recorded outside an open tick.
        tick_capture::presented(1);
        expect(problems, tick_capture::measure("lonely", [] { return 1; }) == 1, "measure without a tick");
        {
            auto scope = history.begin_capture(4, epoch_start, epoch_start + 2ms);
            for (int i = 0; i < 129; ++i) tick_capture::measure("present_submit", [] {});
            for (int i = 0; i < 9; ++i) tick_capture::upload("overlay", 4, 4, false, UploadStats{.hits = std::uint64_t(i)});
            tick_capture::set_requested_sleep(1500us);
            // Another thread's work belongs to no tick.
            std::thread([] { tick_capture::measure("elsewhere", [] {}); }).join();
        }
        {
            auto scope = history.begin_capture(4, epoch_start + 1s, TickClock::now());
            tick_capture::presented(42);
        }
        const std::vector<TickRecord> ticks = history.snapshot(4);
        expect(problems, ticks.size() == 2, "two ticks");
        if (ticks.size() != 2) return problems;
        const TickRecord& full = ticks[0];
        expect(problems, full.span_count == 128 && full.overflow == 1, "span overflow");
        expect(problems, full.upload_count == 8 && full.upload_overflow == 1, "upload overflow");
        expect(problems, full.upload_staging && full.upload_staging->hits == 8, "staging of the last upload");
        expect(problems, full.start_elapsed_us == 2000, "start from the epoch start");
        expect(problems, full.requested_sleep_us == 1500u && !full.frame, "sleep and no frame");
        const TickRecord& shown = ticks[1];
        expect(problems, shown.start_elapsed_us > 0, "the epoch keeps its first start");
        expect(problems, shown.frame == 42u && shown.span_count == 1 && shown.spans[0].phase == "presented" &&
                             shown.spans[0].begin_us == shown.spans[0].end_us,
               "presented");
        expect(problems, history.snapshot(5).empty(), "another epoch");
        {
            auto scope = history.begin_capture(5, TickClock::now(), TickClock::now());
        }
        expect(problems, history.snapshot(5).size() == 1 && history.snapshot(4).size() == 2, "epochs apart");
        for (int i = 0; i < 1024; ++i) {
            auto scope = history.begin_capture(6, epoch_start, TickClock::now());
        }
        expect(problems, history.snapshot(6).size() == 1024 && history.snapshot(4).empty(), "oldest dropped");
        return problems;
    });
}

TEST(TickCapture, UploadCopyCpuTimeAndPageWorkerEvents) {
    in_child([] {
        std::string problems;
        ::setenv("TAVIK_TICK_CAPTURE", "1", 1);
        ::setenv("TAVIK_GPU_UPLOAD_CPU_DIAG", "1", 1);
        ::setenv("TAVIK_HTML_WORKER_DIAG", "1", 1);
        html_engine::WorkerDiagRecorder recorder;
        html_engine::install_worker_diag_recorder(&recorder);
        TickHistory history;
        const auto start = TickClock::now();
        {
            auto scope = history.begin_capture(1, start, start);
            tick_capture::measure_upload_cpu([] {});
        }
        recorder.record(html_engine::WorkerEvent{.kind = "play_start"});
        {
            auto scope = history.begin_capture(1, start, TickClock::now());
        }
        html_engine::install_worker_diag_recorder(nullptr);
        const auto ticks = history.snapshot(1);
        expect(problems, ticks.size() == 2, "two ticks");
        if (ticks.size() != 2) return problems;
        expect(problems, ticks[0].spans[0].phase == "upload_staging_copy" && ticks[0].spans[0].cpu_us.has_value(),
               "the copy with its CPU time");
        // A tick without anything from the workers carries no batch.
        expect(problems, !ticks[0].html_worker, "no empty batch");
        expect(problems, ticks[1].html_worker && ticks[1].html_worker->events.size() == 1, "the worker's event");
        return problems;
    });
}

}  // namespace
}  // namespace tavik::preview
