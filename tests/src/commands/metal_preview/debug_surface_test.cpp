// The monitors' surface report through the dispatcher: its keys and order,
// one entry per existing monitor, and the 2 s limit on the main thread's
// answer (a job that never runs, a job that is dropped).

#include "commands/metal_preview/debug_surface.hpp"

#include <gtest/gtest.h>

#include "monitor_fixture.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::commands::metal_preview::debug_surface {
namespace {

using nlohmann::json;
using testing::bounds_json;
using testing::MonitorCommands;
using testing::snapshot_json;

TEST(SurfaceDebug, BeforeTheMonitorsExistTheReportHasNoMonitors) {
    MonitorCommands f;
    EXPECT_EQ(f.call_on_main("get_monitor_surface_debug", json::object()),
              "json:{\"backend\":\"mlt\",\"input\":{\"fullscreen\":\"None\",\"program_geometry_ready\":true,"
              "\"program_visible\":true,\"source_geometry_ready\":true,\"source_visible\":false},\"monitors\":[],"
              "\"programModeEpoch\":0,\"sourceModeEpoch\":0}");
}

TEST(SurfaceDebug, ReportsEachMonitorProgramFirst) {
    MonitorCommands f;
    f.init();
    ASSERT_EQ(f.call_on_main("update_preview_bounds", {{"bounds", bounds_json(0, 0, 640, 360)}}), "json:null");
    const std::string program_only = f.call_on_main("get_monitor_surface_debug", json::object());
    ASSERT_TRUE(program_only.starts_with("json:"));
    const json one = json::parse(program_only.substr(5));
    EXPECT_EQ(one["monitors"],
              json::parse(R"([{"attached":true,"desired":true,"host":"main","monitor":"program"}])"));

    f.state->scheduler(preview::Monitor::Source).mode_epoch.store(7);
    preview::PreviewBounds source{.x = 700, .width = 320, .height = 180};
    ASSERT_TRUE(f.state->update_source_bounds(source, f.shell));
    f.call("sync_monitor_surface_state", snapshot_json(1, 0, true, false, false, "program"));
    f.shell.run_posted();
    const json both = json::parse(f.call_on_main("get_monitor_surface_debug", json::object()).substr(5));
    EXPECT_EQ(both["monitors"], json::parse(R"([
        {"attached":true,"desired":true,"host":"main","monitor":"program"},
        {"attached":false,"desired":false,"host":"main","monitor":"source"}])"));
    EXPECT_EQ(both["input"]["fullscreen"], "Program");
    EXPECT_EQ(both["sourceModeEpoch"], 7);
    EXPECT_EQ(both["backend"], "mlt");
}

TEST(SurfaceDebug, AMainThreadThatDoesNotAnswerTimesOut) {
    MonitorCommands f;
    // Never run: the limit answers.
    auto waiting = f.start("get_monitor_surface_debug", json::object());
    EXPECT_EQ(waiting.answer(), "error:\"surface debug snapshot timed out: timed out waiting on channel\"");
    // Dropped by the event loop: answered as soon as the job is gone.
    auto dropped = f.start("get_monitor_surface_debug", json::object());
    ASSERT_TRUE(f.shell.wait_posted(2));
    f.shell.take_posted();
    EXPECT_EQ(dropped.answer(),
              "error:\"surface debug snapshot timed out: channel is empty and sending half is closed\"");
}

}  // namespace
}  // namespace tavik::commands::metal_preview::debug_surface
