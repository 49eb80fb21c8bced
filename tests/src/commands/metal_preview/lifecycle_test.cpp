// The Program monitor's life cycle commands through the dispatcher, against
// a recorded main-thread queue: the resolution scale check, the numbering
// and acknowledgement of bounds (reordered jobs, the 500 ms limit), layout
// epochs, and the choice of the window the monitors are created in.

#include "commands/metal_preview/lifecycle.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "monitor_fixture.hpp"
#include "preview/metal_preview_state.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::lifecycle {
namespace {

using nlohmann::json;
using testing::bounds_json;
using testing::MonitorCommands;
using testing::snapshot_json;

std::size_t timeouts_logged(const log::Capture& capture, std::uint64_t seq) {
    return capture.with_message("update_preview_bounds: apply ack timed out (seq=" + std::to_string(seq) + ")").size();
}

TEST(ResolutionScale, OnlyTheFourScalesWithinTheEpsilonPass) {
    const double half_ulp_above_half = std::nextafter(0.5, 1.0);  // 0.5 + 2^-53
    struct Case {
        double given;
        std::optional<double> exact;
        const char* shown;  // the value as the error quotes it
    };
    const Case cases[] = {
        {1.0, 1.0, ""},
        {half_ulp_above_half, 0.5, ""},
        {std::nextafter(1.0, 0.0), 1.0, ""},
        {0.25, 0.25, ""},
        {0.125, 0.125, ""},
        {0.3, std::nullopt, "0.3"},
        {2.0, std::nullopt, "2"},
        {0.0, std::nullopt, "0"},
        {0.500000001, std::nullopt, "0.500000001"},
        {-0.5, std::nullopt, "-0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const auto checked = checked_resolution_scale(c.given);
        if (c.exact) {
            ASSERT_TRUE(checked);
            EXPECT_EQ(*checked, *c.exact);  // exactly, not nearly
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), fmt::format("invalid preview resolution scale {}; expected Full, 1/2, 1/4, or 1/8",
                                                   c.shown));
        }
    }
}

TEST(LifecycleCommands, ABadScaleDispatchesNothingAndTakesNoNumber) {
    MonitorCommands f;
    f.init();
    for (const char* command : {"update_preview_bounds", "update_preview_frame"}) {
        EXPECT_EQ(f.call(command, {{"bounds", bounds_json(0, 0, 100, 50, 0.3)}}),
                  "error:\"invalid preview resolution scale 0.3; expected Full, 1/2, 1/4, or 1/8\"");
    }
    EXPECT_EQ(f.shell.posted_count(), 0u);

    // The next good call is number 1, and its scale reaches the core exact.
    EXPECT_EQ(f.call_on_main("update_preview_bounds",
                             {{"bounds", bounds_json(0, 0, 100, 50, std::nextafter(0.5, 1.0))}}),
              "json:null");
    EXPECT_EQ(f.state->acknowledged_bounds_seq(), 1u);
    ASSERT_TRUE(f.program_bounds());
    EXPECT_EQ(f.program_bounds()->resolution_scale, 0.5);
}

TEST(LifecycleCommands, MissingOrMistypedBoundsKeysFailBeforeTheBody) {
    MonitorCommands f;
    json no_scale = bounds_json(0, 0, 10, 10);
    no_scale.erase("resolutionScale");
    json text_width = bounds_json(0, 0, 10, 10);
    text_width["width"] = "wide";
    for (const json& bounds : {no_scale, text_width}) {
        const std::string answer = f.call("update_preview_bounds", {{"bounds", bounds}});
        EXPECT_TRUE(answer.starts_with("error:")) << answer;
        EXPECT_NE(answer.find("bounds"), std::string::npos) << answer;
    }
    EXPECT_TRUE(f.call("update_preview_bounds", json::object()).starts_with("error:"));
    EXPECT_EQ(f.shell.posted_count(), 0u);
    EXPECT_EQ(f.state->bounds_seq_counter.load(), 0u);
}

TEST(LifecycleCommands, ReorderedJobsApplyOnlyTheHigherNumberAndReleaseBothWaits) {
    MonitorCommands f;
    f.init();
    log::Capture capture;
    auto first = f.start("update_preview_bounds", {{"bounds", bounds_json(10, 10, 320, 180)}});
    ASSERT_TRUE(f.shell.wait_posted(1));
    auto second = f.start("update_preview_bounds", {{"bounds", bounds_json(20, 20, 640, 360)}});
    ASSERT_TRUE(f.shell.wait_posted(2));

    auto jobs = f.shell.take_posted();
    ASSERT_EQ(jobs.size(), 2u);
    jobs[1]();  // number 2 first
    jobs[0]();  // then number 1, already below the acknowledged number
    EXPECT_EQ(second.answer(), "json:null");
    EXPECT_EQ(first.answer(), "json:null");
    EXPECT_EQ(timeouts_logged(capture, 1) + timeouts_logged(capture, 2), 0u);
    EXPECT_EQ(f.state->acknowledged_bounds_seq(), 2u);
    ASSERT_TRUE(f.program_bounds());
    EXPECT_EQ(f.program_bounds()->width, 640);
    EXPECT_EQ(f.program_view()->frame, (preview::ViewRect{20, 20, 640, 360}));
}

TEST(LifecycleCommands, LayoutEpochsDecideWhenARecordApplies) {
    struct Case {
        const char* name;
        std::uint64_t current;              // the layout epoch a snapshot set first
        std::optional<std::uint64_t> sent;  // the record's layoutEpoch
        bool applied_at_once;
        bool times_out;
    };
    const Case cases[] = {
        {"same epoch", 2, 2, true, false},
        {"no epoch", 2, std::nullopt, true, false},
        {"older epoch", 2, 1, false, false},
        {"newer epoch", 0, 3, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorCommands f;
        f.init();
        f.call("sync_monitor_surface_state", snapshot_json(1, c.current, true, false));
        f.shell.run_posted();
        ASSERT_EQ(f.call_on_main("update_preview_bounds", {{"bounds", bounds_json(0, 0, 100, 100, 1, c.current)}}),
                  "json:null");
        ASSERT_EQ(f.program_bounds()->width, 100);

        log::Capture capture;
        EXPECT_EQ(f.call_on_main("update_preview_bounds", {{"bounds", bounds_json(0, 0, 300, 200, 1, c.sent)}}),
                  "json:null");
        EXPECT_EQ(timeouts_logged(capture, 2), c.times_out ? 1u : 0u);
        EXPECT_EQ(f.program_bounds()->width, c.applied_at_once ? 300 : 100);
        EXPECT_EQ(f.state->acknowledged_bounds_seq(), c.times_out ? 1u : 2u);

        if (c.times_out) {
            // The snapshot that announces the record's epoch applies it.
            f.call("sync_monitor_surface_state", snapshot_json(2, *c.sent, true, false));
            f.shell.run_posted();
            EXPECT_EQ(f.program_bounds()->width, 300);
            EXPECT_EQ(f.state->acknowledged_bounds_seq(), 2u);
            EXPECT_TRUE(f.program_view()->attached);
        }
    }
}

TEST(LifecycleCommands, BoundsBeforeTheMonitorsExistAreAcknowledgedAndDropped) {
    MonitorCommands f;
    log::Capture capture;
    EXPECT_EQ(f.call_on_main("update_preview_bounds", {{"bounds", bounds_json(0, 0, 300, 200)}}), "json:null");
    EXPECT_EQ(timeouts_logged(capture, 1), 0u);
    EXPECT_EQ(f.state->acknowledged_bounds_seq(), 1u);
    f.init();
    EXPECT_FALSE(f.program_bounds());
}

TEST(LifecycleCommands, TheDrawableFollowsTheContentAspect) {
    MonitorCommands f;
    f.init();
    json b = bounds_json(0, 0, 1000, 400);
    b["scaleFactor"] = 2;
    b["contentWidth"] = 1920;
    b["contentHeight"] = 1080;
    ASSERT_EQ(f.call_on_main("update_preview_bounds", {{"bounds", b}}), "json:null");
    preview::gpu::Size size;
    f.state->with_inner([&](preview::MetalPreviewInner& inner) { size = inner.program.surface->size(); });
    EXPECT_EQ(size.width, 2700u);
    EXPECT_EQ(size.height, 1080u);
}

TEST(LifecycleCommands, AFrameUpdateAnswersBeforeTheMainThreadRuns) {
    MonitorCommands f;
    f.init();
    // Even a frame the core will hold back (a future epoch) answers at once.
    EXPECT_EQ(f.call("update_preview_frame", {{"bounds", bounds_json(5, 6, 70, 80, 1, 9)}}), "json:null");
    EXPECT_EQ(f.shell.posted_count(), 1u);
    f.shell.run_posted();
    EXPECT_NE(f.program_view()->frame, (preview::ViewRect{5, 6, 70, 80}));

    EXPECT_EQ(f.call("update_preview_frame", {{"bounds", bounds_json(5, 6, 70, 80)}}), "json:null");
    f.shell.run_posted();
    EXPECT_EQ(f.program_view()->frame, (preview::ViewRect{5, 6, 70, 80}));
}

TEST(LifecycleCommands, InitChoosesTheEditorWindowOrMain) {
    {
        MonitorCommands f;
        EXPECT_EQ(f.call("init_metal_preview", json::object(), "settings"), "json:null");
        f.shell.run_posted();
        EXPECT_EQ(f.main->views.size(), 1u);
        // A second call from another editor window changes nothing.
        EXPECT_EQ(f.call("init_metal_preview", json::object(), "editor-2"), "json:null");
        f.shell.run_posted();
        EXPECT_EQ(f.main->views.size(), 1u);
        EXPECT_TRUE(f.editor->views.empty());
    }
    {
        MonitorCommands f;
        EXPECT_EQ(f.call("init_metal_preview", json::object(), "editor-2"), "json:null");
        f.shell.run_posted();
        EXPECT_EQ(f.editor->views.size(), 1u);
        EXPECT_TRUE(f.main->views.empty());
    }
    {
        MonitorCommands f;
        f.shell.windows.erase("main");
        EXPECT_EQ(f.call("init_metal_preview", json::object(), "settings"), "error:\"main window not found\"");
        EXPECT_EQ(f.shell.posted_count(), 0u);
    }
    {
        // A window without a content view: the failure is logged, the page already has null.
        MonitorCommands f;
        log::Capture capture;
        EXPECT_EQ(f.call("init_metal_preview", json::object(), "editor-9"), "json:null");
        f.shell.run_posted();
        bool logged = false;
        for (const auto& r : capture.records()) {
            logged = logged || (r.level == log::Level::error && r.message.starts_with("failed to init metal preview: "));
        }
        EXPECT_TRUE(logged);
        EXPECT_FALSE(f.state->with_inner([](preview::MetalPreviewInner&) {}));
    }
}

}  // namespace
}  // namespace tavik::commands::metal_preview::lifecycle
