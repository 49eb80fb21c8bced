// The preview state's windows: first initialisation, host registration,
// moving a monitor between windows and following the front editor window,
// with the shell's views stood in by a fake host.

#include <gtest/gtest.h>

#include "src/preview/fake_view_host.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::preview {
namespace {

using testing::PreviewFixture;
using testing::QueuedApp;

TEST(PreviewStateInit, InitialisesOnceOnTheFirstWindowAndWithoutAHostFails) {
    PreviewFixture f;
    ASSERT_TRUE(f.state->init_on_window(f.app, "main"));
    ASSERT_EQ(f.main->views.size(), 1u);
    EXPECT_TRUE(f.main->views[0]->presented);
    EXPECT_TRUE(f.main->views[0]->attached);
    EXPECT_EQ(f.main->views[0]->frame, (ViewRect{0, 0, 1, 1}));  // no bounds yet
    // Again, even on another window: nothing changes.
    ASSERT_TRUE(f.state->init_on_window(f.app, "editor-2"));
    EXPECT_TRUE(f.editor->views.empty());

    QueuedApp bare;
    MetalPreviewState state;
    EXPECT_EQ(state.init_on_window(bare, "main").error().to_string(),
              "unsupported platform \u2014 Metal preview requires macOS");
    PreviewFixture g;
    EXPECT_EQ(g.state->init_on_window(g.app, "nowhere").error().to_string(),
              "failed to get window handle: nowhere window not found");
}

TEST(PreviewStateInit, HostsRegisterOnlyOnceInitialisedAndAttachNeedsInitialisation) {
    PreviewFixture f;
    ASSERT_TRUE(f.state->ensure_window_host(f.app, "editor-2"));
    EXPECT_EQ(f.state->attach_monitor_to_window(f.app, "editor-2", "program").error().to_string(),
              "metal preview not yet initialized");
    ASSERT_TRUE(f.state->init_on_window(f.app, "main"));
    std::size_t hosts = 0;
    f.state->with_inner([&](MetalPreviewInner& inner) { hosts = inner.window_hosts.size(); });
    EXPECT_EQ(hosts, 1u);  // the early registration was not kept
}

TEST(PreviewStateInit, AttachMovesTheNamedMonitorAndRebuildsItsView) {
    PreviewFixture f;
    ASSERT_TRUE(f.state->init_on_window(f.app, "main"));
    const auto old_view = f.program_view();
    // Any name other than exactly "source" is the program monitor.
    ASSERT_TRUE(f.state->attach_monitor_to_window(f.app, "editor-2", "Source"));
    EXPECT_FALSE(old_view->alive);
    ASSERT_EQ(f.editor->views.size(), 1u);
    EXPECT_TRUE(f.editor->views[0]->presented);
    std::string label;
    bool bounds = true;
    f.state->with_inner([&](MetalPreviewInner& inner) {
        label = inner.program.label;
        bounds = inner.program.bounds.has_value();
    });
    EXPECT_EQ(label, "editor-2");
    EXPECT_FALSE(bounds);

    // The same window again rebuilds nothing.
    ASSERT_TRUE(f.state->attach_monitor_to_window(f.app, "editor-2", "program"));
    EXPECT_EQ(f.editor->views.size(), 1u);

    // A widget that cannot be made leaves the monitor where it was.
    f.main->fail_next = true;
    EXPECT_EQ(f.state->attach_monitor_to_window(f.app, "main", "program").error().to_string(),
              "failed to create Metal layer: failed to init the widget");
    EXPECT_TRUE(f.editor->views[0]->alive);

    // The source monitor is created by its first attachment.
    ASSERT_TRUE(f.state->attach_monitor_to_window(f.app, "main", "source"));
    ASSERT_TRUE(f.source_view());
}

TEST(PreviewStateInit, DockedMonitorsFollowTheFrontEditorWindowAndTornOffOnesStay) {
    PreviewFixture f;
    f.host->add("monitor-source");
    ASSERT_TRUE(f.state->init_on_window(f.app, "main"));
    ASSERT_TRUE(f.state->attach_monitor_to_window(f.app, "monitor-source", "source"));
    f.state->move_panel_monitors_to(f.app, "editor-2");
    std::string program;
    std::string source;
    f.state->with_inner([&](MetalPreviewInner& inner) {
        program = inner.program.label;
        source = inner.source->label;
    });
    EXPECT_EQ(program, "editor-2");
    EXPECT_EQ(source, "monitor-source");
}

TEST(PreviewStateInit, ADestroyedWindowHostsNoLazySourceMonitor) {
    PreviewFixture f;
    ASSERT_TRUE(f.state->init_on_window(f.app, "main"));
    f.state->forget_window("main");
    PreviewBounds bounds{.x = 10, .y = 20, .width = 320, .height = 180};
    ASSERT_TRUE(f.state->update_source_bounds(bounds, f.app));
    EXPECT_FALSE(f.source_view());  // logged "apply_source_bounds failed: metal preview not yet initialized"
}

}  // namespace
}  // namespace tavik::preview
