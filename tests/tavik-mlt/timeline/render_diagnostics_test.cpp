#include "tavik-mlt/timeline/render_diagnostics.hpp"

#include <cstring>
#include <regex>

#include <gtest/gtest.h>

namespace tavik::mlt::timeline {
namespace {

int snapshot_calls = 0;
ResourceSnapshot counting_snapshot() {
    ++snapshot_calls;
    ResourceSnapshot s;
    s.minor_faults = snapshot_calls * 10;
    s.major_faults = 1;
    // The CPU clock fails on the third snapshot.
    if (snapshot_calls != 3) s.thread_cpu = std::chrono::milliseconds(snapshot_calls);
    return s;
}

TEST(RenderTimings, DisabledTimingsRecordNothing) {
    RenderTimings timings = RenderTimings::with_resources(false, &render_resources::snapshot);
    timings.mark(RenderPhase::GateEnter);
    EXPECT_FALSE(timings.report_text(3));
    for (const auto& d : timings.phase_durations_ms()) EXPECT_FALSE(d);
}

TEST(RenderTimings, ReportStopsAtTheFirstUnmarkedPhase) {
    snapshot_calls = 0;
    RenderTimings timings = RenderTimings::with_resources(true, &counting_snapshot);
    for (auto phase : {RenderPhase::GateEnter, RenderPhase::Seek, RenderPhase::GetFrame,
                       RenderPhase::Properties, RenderPhase::GetImage, RenderPhase::ImageLog,
                       RenderPhase::GateExit, RenderPhase::Close}) {
        timings.mark(phase);
    }
    const auto text = timings.report_text(17);
    ASSERT_TRUE(text);
    const std::regex shape(
        "\\[scrub_diag\\] timeline_stages frame=17 complete=false"
        " gate_enter_ms=\\d+\\.\\d{6} gate_enter_cpu_ms=1\\.000000 gate_enter_process_minor_faults=10"
        " gate_enter_process_major_faults=0"
        " seek_ms=\\d+\\.\\d{6} seek_cpu_ms=na seek_process_minor_faults=10 seek_process_major_faults=0"
        " get_frame_ms=\\d+\\.\\d{6} get_frame_cpu_ms=na .*"
        " gate_exit_ms=\\d+\\.\\d{6} gate_exit_cpu_ms=1\\.000000 gate_exit_process_minor_faults=10"
        " gate_exit_process_major_faults=0 total_ms=\\d+\\.\\d{6}\n");
    EXPECT_TRUE(std::regex_match(*text, shape)) << *text;
    EXPECT_EQ(text->find("allocation"), std::string::npos);

    const PhaseDurations durations = timings.phase_durations_ms();
    EXPECT_TRUE(durations[0] && durations[6]);
    EXPECT_FALSE(durations[7]);  // allocation never marked
    EXPECT_FALSE(durations[8]);
    EXPECT_FALSE(durations[9]);  // close follows an unmarked phase
}

TEST(FrameCapture, RecordHeaderNamesTheOutputService) {
    frame_capture::FrameCaptureRecord record;
    record.bytes.fill(0xAB);
    record.reset(0x1122334455667788ULL);
    std::uint32_t version = 0;
    std::uint32_t size = 0;
    std::uint64_t service = 0;
    std::memcpy(&version, record.bytes.data(), 4);
    std::memcpy(&size, record.bytes.data() + 4, 4);
    std::memcpy(&service, record.bytes.data() + 8, 8);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(size, 232u);
    EXPECT_EQ(service, 0x1122334455667788ULL);
    for (std::size_t i = 16; i < record.bytes.size(); ++i) ASSERT_EQ(record.bytes[i], 0);
}

}  // namespace
}  // namespace tavik::mlt::timeline
