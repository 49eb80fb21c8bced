// Monitors moving between windows through the dispatcher: window hosts,
// tear-off into a window's overlay container and back, what a move clears,
// and the answers when the window, the monitors or the job are missing.

#include "commands/metal_preview/detach.hpp"

#include <gtest/gtest.h>

#include "monitor_fixture.hpp"
#include "preview/metal_preview_state.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::detach {
namespace {

using nlohmann::json;
using testing::bounds_json;
using testing::MonitorCommands;
using testing::snapshot_json;

json attach_args(const std::string& monitor, const std::string& label) {
    return {{"monitor", monitor}, {"windowLabel", label}};
}

std::string program_host(MonitorCommands& f) {
    std::string host;
    f.state->with_inner([&](preview::MetalPreviewInner& inner) { host = inner.program.label; });
    return host;
}

std::size_t hosts(MonitorCommands& f) {
    std::size_t n = 0;
    f.state->with_inner([&](preview::MetalPreviewInner& inner) { n = inner.window_hosts.size(); });
    return n;
}

TEST(MonitorWindows, AWindowThatDoesNotExistIsNamed) {
    MonitorCommands f;
    f.init();
    EXPECT_EQ(f.call("attach_monitor_to_window", attach_args("program", "nowhere")),
              "error:\"window 'nowhere' not found\"");
    EXPECT_EQ(f.call("ensure_window_host", {{"windowLabel", "nowhere"}}), "error:\"window 'nowhere' not found\"");
    EXPECT_EQ(f.shell.posted_count(), 0u);
    EXPECT_EQ(program_host(f), "main");
}

TEST(MonitorWindows, BeforeTheMonitorsExist) {
    MonitorCommands f;
    EXPECT_EQ(f.call_on_main("attach_monitor_to_window", attach_args("program", "monitor-tear-1")),
              "error:\"metal preview not yet initialized\"");
    EXPECT_EQ(f.call_on_main("ensure_window_host", {{"windowLabel", "monitor-tear-1"}}), "json:null");
    EXPECT_FALSE(f.state->with_inner([](preview::MetalPreviewInner&) {}));
}

TEST(MonitorWindows, EnsureRegistersAHostOnce) {
    MonitorCommands f;
    f.init();
    EXPECT_EQ(hosts(f), 1u);
    EXPECT_EQ(f.call_on_main("ensure_window_host", {{"windowLabel", "monitor-tear-1"}}), "json:null");
    EXPECT_EQ(f.call_on_main("ensure_window_host", {{"windowLabel", "monitor-tear-1"}}), "json:null");
    EXPECT_EQ(hosts(f), 2u);
}

TEST(MonitorWindows, AttachingToTheHostingWindowKeepsEverything) {
    MonitorCommands f;
    f.init();
    ASSERT_EQ(f.call_on_main("update_preview_bounds", {{"bounds", bounds_json(10, 10, 320, 180)}}), "json:null");
    const auto view = f.program_view();
    EXPECT_EQ(f.call_on_main("attach_monitor_to_window", attach_args("program", "main")), "json:null");
    EXPECT_EQ(f.program_view(), view);
    EXPECT_TRUE(view->alive);
    EXPECT_TRUE(f.program_bounds());
}

TEST(MonitorWindows, AnyTextButSourceMovesTheProgramMonitor) {
    for (const char* monitor : {"program", "Program", "", "Source"}) {
        SCOPED_TRACE(monitor);
        MonitorCommands f;
        f.init();
        ASSERT_EQ(f.call_on_main("update_preview_bounds", {{"bounds", bounds_json(10, 10, 320, 180)}}), "json:null");
        const auto old_view = f.program_view();
        EXPECT_EQ(f.call_on_main("attach_monitor_to_window", attach_args(monitor, "monitor-tear-1")), "json:null");
        EXPECT_EQ(program_host(f), "monitor-tear-1");
        EXPECT_FALSE(old_view->alive);  // one view at a time: the old one left its window
        ASSERT_EQ(f.tear->views.size(), 1u);
        EXPECT_TRUE(f.tear->views[0]->alive);
        EXPECT_FALSE(f.program_bounds());
        EXPECT_FALSE(f.source_view());
    }
}

TEST(MonitorWindows, AMovedMonitorDrawsOverlaysOnlyOnceItsGeometryCame) {
    MonitorCommands f;
    f.init();
    ASSERT_EQ(f.call_on_main("update_preview_bounds", {{"bounds", bounds_json(0, 0, 640, 360)}}), "json:null");
    ASSERT_EQ(f.call_on_main("attach_monitor_to_window", attach_args("program", "monitor-tear-1")), "json:null");
    const json guides{{"monitor", "program"}, {"safeFrame", {0, 0, 640, 360}}, {"guidesH", json::array()},
                      {"guidesV", json::array()}};
    EXPECT_EQ(f.call("update_metal_guide_overlay", guides), "json:null");
    f.shell.run_posted();
    EXPECT_FALSE(f.program_view()->chrome.safe_frame);

    ASSERT_EQ(f.call_on_main("update_preview_bounds", {{"bounds", bounds_json(0, 0, 640, 360)}}), "json:null");
    EXPECT_EQ(f.call("update_metal_guide_overlay", guides), "json:null");
    f.shell.run_posted();
    EXPECT_TRUE(f.program_view()->chrome.safe_frame);

    // Coming back is the same command with the editor window's label.
    ASSERT_EQ(f.call_on_main("attach_monitor_to_window", attach_args("program", "main")), "json:null");
    EXPECT_EQ(program_host(f), "main");
    EXPECT_FALSE(f.tear->views[0]->alive);
}

TEST(MonitorWindows, ATornOffMonitorIgnoresSnapshots) {
    MonitorCommands f;
    f.init();
    ASSERT_EQ(f.call_on_main("attach_monitor_to_window", attach_args("program", "monitor-tear-1")), "json:null");
    f.shell.run_posted();
    ASSERT_TRUE(f.program_view()->attached);
    for (std::uint64_t seq = 1; seq <= 3; ++seq) {
        f.call("sync_monitor_surface_state", snapshot_json(seq, seq, false, false, true, "source"));
        f.shell.run_posted();
        EXPECT_TRUE(f.program_view()->attached);
    }
}

TEST(MonitorWindows, TheSourceMonitorIsCreatedWhereItIsAttached) {
    MonitorCommands f;
    f.init();
    EXPECT_EQ(f.call_on_main("attach_monitor_to_window", attach_args("source", "monitor-tear-1")), "json:null");
    ASSERT_TRUE(f.source_view());
    ASSERT_EQ(f.tear->views.size(), 1u);
    EXPECT_EQ(f.tear->views[0], f.source_view());
    EXPECT_EQ(program_host(f), "main");
}

TEST(MonitorWindows, FailuresOnTheMainThreadAreAnsweredAndLogged) {
    MonitorCommands f;
    f.init();
    // The shell has the window, the view host has no content view for it.
    log::Capture capture;
    const std::string answer = f.call_on_main("attach_monitor_to_window", attach_args("program", "settings"));
    EXPECT_TRUE(answer.starts_with("error:\"failed to get window handle: ")) << answer;
    EXPECT_EQ(program_host(f), "main");
    bool logged = false;
    for (const auto& r : capture.records()) {
        logged = logged || r.message.starts_with("attach_monitor_to_window(monitor=program, window=settings) failed: ");
    }
    EXPECT_TRUE(logged);
    EXPECT_TRUE(f.call_on_main("ensure_window_host", {{"windowLabel", "settings"}})
                    .starts_with("error:\"failed to get window handle: "));
}

TEST(MonitorWindows, AJobDroppedUnansweredClosesTheWait) {
    MonitorCommands f;
    f.init();
    auto attach = f.start("attach_monitor_to_window", attach_args("program", "monitor-tear-1"));
    auto ensure = f.start("ensure_window_host", {{"windowLabel", "monitor-tear-1"}});
    ASSERT_TRUE(f.shell.wait_posted(2));
    f.shell.take_posted();
    EXPECT_EQ(attach.answer(), "error:\"attach_monitor_to_window main-thread result channel closed\"");
    EXPECT_EQ(ensure.answer(), "error:\"ensure_window_host main-thread result channel closed\"");
    EXPECT_EQ(program_host(f), "main");
}

TEST(MonitorWindows, MissingArgumentsFailBeforeTheBody) {
    MonitorCommands f;
    EXPECT_TRUE(f.call("attach_monitor_to_window", {{"windowLabel", "main"}}).starts_with("error:"));
    EXPECT_TRUE(f.call("attach_monitor_to_window", {{"monitor", "program"}, {"windowLabel", 3}}).starts_with("error:"));
    EXPECT_TRUE(f.call("ensure_window_host", json::object()).starts_with("error:"));
    EXPECT_EQ(f.shell.posted_count(), 0u);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::detach
