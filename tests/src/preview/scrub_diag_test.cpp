#include "preview/scrub_diag.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "src/preview/child_check.hpp"
#include "tavik-mlt/scrub_diag.hpp"

namespace tavik::preview {
namespace {

using testing::expect;
using testing::in_child;

TEST(ScrubDiag, LinesCarryTheClockWithOneDecimal) {
    EXPECT_EQ(scrub_diag_format(12.34, "retarget rev=1 -> 2 unchanged"), "[scrub_diag] @12.3 retarget rev=1 -> 2 unchanged");
    EXPECT_EQ(scrub_diag_format(0.0, "x"), "[scrub_diag] @0.0 x");
    const double first = scrub_diag_clock_ms();
    EXPECT_GE(scrub_diag_clock_ms(), first);
}

TEST(ScrubDiag, SwitchValues) {
    const struct {
        const char* value;  // null: unset
        bool scrub;
        bool html;
        bool paint_trace;
    } cases[] = {
        {nullptr, false, false, false}, {"1", true, true, true},    {"html", false, true, true},
        {"true", false, false, true},   {"0", false, false, false}, {"", false, false, true},
        {"yes", false, false, true},    {"\xff", false, false, false},
    };
    for (const auto& c : cases) {
        const std::string name = c.value ? std::string("\"") + c.value + "\"" : "unset";
        EXPECT_EQ(mlt::scrub_diag_value_enabled(c.value), c.scrub) << name;
        EXPECT_EQ(html_diag_value_enabled(c.value), c.html) << name;
        EXPECT_EQ(metal_scrub_trace_value_enabled(c.value), c.paint_trace) << name;
    }
}

TEST(ScrubDiag, SwitchesAreReadOnce) {
    in_child([] {
        std::string problems;
        ::setenv("TAVIK_SCRUB_DIAG", "html", 1);
        ::setenv("TAVIK_DIAG_PAINT", "", 1);
        expect(problems, !scrub_diag_enabled(), "scrub on for html");
        expect(problems, html_diag_enabled(), "html off for html");
        expect(problems, metal_scrub_trace_enabled(), "paint trace off for an empty value");
        ::setenv("TAVIK_SCRUB_DIAG", "1", 1);
        ::setenv("TAVIK_DIAG_PAINT", "0", 1);
        expect(problems, !scrub_diag_enabled(), "scrub switch read again");
        expect(problems, metal_scrub_trace_enabled(), "paint trace read again");
        return problems;
    });
}

TEST(ScrubDiag, SlowStepsFromTwoMilliseconds) {
    EXPECT_EQ(scrub_diag::slow_step_line("gpu_ready_lock", 10.0, 11.999), "");
    const std::string line = scrub_diag::slow_step_line("gpu_ready_lock", 10.0, 12.0);
    EXPECT_TRUE(line.starts_with("phase=gpu_ready_lock thread=ThreadId(")) << line;
    EXPECT_TRUE(line.ends_with(" begin_ms=10.000 end_ms=12.000 duration_ms=2.000")) << line;
}

TEST(ScrubDiag, MeasureWritesOnlySlowStepsWhileOn) {
    in_child([] {
        std::string problems;
        ::setenv("TAVIK_SCRUB_DIAG", "1", 1);
        ::testing::internal::CaptureStderr();
        const int fast = scrub_diag::measure("fast_step", [] { return 7; });
        scrub_diag::measure("slow_step", [] {
            const double until = scrub_diag_clock_ms() + 2.5;
            while (scrub_diag_clock_ms() < until) {
            }
        });
        const std::string err = ::testing::internal::GetCapturedStderr();
        expect(problems, fast == 7, "the step's result");
        expect(problems, err.find("fast_step") == std::string::npos, "a fast step was reported: " + err);
        expect(problems, err.starts_with("[scrub_diag] @") && err.find(" phase=slow_step thread=") != std::string::npos,
               "the slow step: " + err);
        return problems;
    });
}

}  // namespace
}  // namespace tavik::preview
