// Surface snapshots through the dispatcher: only a higher number is
// accepted, intents, the modal mask and fullscreen decide which monitor
// views of editor windows are attached, a new layout epoch hides the
// monitors until geometry of that epoch arrives, and picture-lost events.

#include "commands/metal_preview/surface_sync.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "monitor_fixture.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::commands::metal_preview::surface_sync {
namespace {

using nlohmann::json;
using testing::bounds_json;
using testing::MonitorCommands;
using testing::snapshot_json;

// Both monitors exist in "main" with geometry of the current epoch.
struct TwoMonitors : MonitorCommands {
    TwoMonitors() {
        init();
        place(0);
    }
    // Sends both monitors' geometry measured under `epoch`.
    void place(std::uint64_t epoch) {
        EXPECT_EQ(call_on_main("update_preview_bounds", {{"bounds", bounds_json(0, 0, 640, 360, 1, epoch)}}),
                  "json:null");
        preview::PreviewBounds source{.x = 700, .y = 0, .width = 320, .height = 180, .layout_epoch = epoch};
        EXPECT_TRUE(state->update_source_bounds(source, shell));
    }
    void snapshot(std::uint64_t seq, std::uint64_t epoch, bool program, bool source, bool modal = false,
                  json fullscreen = nullptr) {
        EXPECT_EQ(call("sync_monitor_surface_state", snapshot_json(seq, epoch, program, source, modal, fullscreen)),
                  "json:null");
        shell.run_posted();
    }
    std::pair<bool, bool> attached() { return {program_view()->attached, source_view()->attached}; }
};

TEST(SurfaceSnapshots, OnlyAHigherNumberIsAccepted) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, bool>> sent;  // (seq, sourceIntent) in arrival order
        bool source_visible;
    };
    const Case cases[] = {
        {"the first number is 1, so 0 is stale", {{0, true}}, false},
        {"1 is accepted", {{1, true}}, true},
        {"a late lower number changes nothing", {{5, true}, {4, false}}, true},
        {"an equal number is stale too", {{3, true}, {3, false}}, true},
        {"a higher one wins", {{3, true}, {7, false}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorCommands f;
        for (const auto& [seq, source] : c.sent) {
            EXPECT_EQ(f.call("sync_monitor_surface_state", snapshot_json(seq, 0, true, source)), "json:null");
        }
        f.shell.run_posted();
        const auto report = f.state->surface_attach_debug();
        ASSERT_TRUE(report);
        EXPECT_EQ((*report)["input"]["source_visible"], c.source_visible);
    }
}

TEST(SurfaceSnapshots, AnUnknownFullscreenTextConsumesNoNumber) {
    MonitorCommands f;
    for (const char* text : {"Program", "both", ""}) {
        EXPECT_EQ(f.call("sync_monitor_surface_state", snapshot_json(1, 0, true, true, false, text)),
                  fmt::format("error:\"unknown fullscreen monitor: {}\"", text));
    }
    EXPECT_EQ(f.shell.posted_count(), 0u);
    EXPECT_EQ(f.call("sync_monitor_surface_state", snapshot_json(1, 0, true, true)), "json:null");
    f.shell.run_posted();
    EXPECT_EQ((*f.state->surface_attach_debug())["input"]["source_visible"], true);
}

TEST(SurfaceSnapshots, MalformedArgumentsFailBeforeTheBody) {
    MonitorCommands f;
    json missing_seq = snapshot_json(1, 0, true, true);
    missing_seq.erase("seq");
    json text_mask = snapshot_json(1, 0, true, true);
    text_mask["modalMask"] = "yes";
    json number_fullscreen = snapshot_json(1, 0, true, true, false, 2);
    json negative_epoch = snapshot_json(1, 0, true, true);
    negative_epoch["epoch"] = -1;
    for (const json& args : {missing_seq, text_mask, number_fullscreen, negative_epoch}) {
        const std::string answer = f.call("sync_monitor_surface_state", args);
        EXPECT_TRUE(answer.starts_with("error:")) << args.dump();
    }
    EXPECT_EQ(f.shell.posted_count(), 0u);
}

TEST(SurfaceSnapshots, IntentsModalMaskAndFullscreenAttachTheViews) {
    TwoMonitors f;
    using Shown = std::pair<bool, bool>;
    f.snapshot(1, 0, true, true);
    EXPECT_EQ(f.attached(), (Shown{true, true}));
    f.snapshot(2, 0, true, true, true);
    EXPECT_EQ(f.attached(), (Shown{false, false}));
    f.snapshot(3, 0, true, true);
    EXPECT_EQ(f.attached(), (Shown{true, true}));
    f.snapshot(4, 0, false, true);
    EXPECT_EQ(f.attached(), (Shown{false, true}));

    // Source fullscreen hides the Program monitor whatever the page wants.
    f.snapshot(5, 0, true, true, false, "source");
    EXPECT_EQ(f.attached(), (Shown{false, true}));
    const auto program_epoch = f.state->scheduler(preview::Monitor::Program).surface_epoch.load();
    const auto source_epoch = f.state->scheduler(preview::Monitor::Source).surface_epoch.load();
    f.snapshot(6, 0, true, true);
    EXPECT_EQ(f.attached(), (Shown{true, true}));
    // Leaving fullscreen makes both monitors' next paints full ones.
    EXPECT_GT(f.state->scheduler(preview::Monitor::Program).surface_epoch.load(), program_epoch);
    EXPECT_GT(f.state->scheduler(preview::Monitor::Source).surface_epoch.load(), source_epoch);
    EXPECT_TRUE(f.shell.emitted().empty());  // showing or hiding never loses a picture
}

TEST(SurfaceSnapshots, ANewLayoutEpochHidesTheMonitorsUntilTheirGeometryComes) {
    TwoMonitors f;
    using Shown = std::pair<bool, bool>;
    f.snapshot(1, 0, true, true);
    f.snapshot(2, 0, true, true);  // same epoch: readiness unchanged
    EXPECT_EQ(f.attached(), (Shown{true, true}));

    f.snapshot(3, 4, true, true);
    EXPECT_EQ(f.attached(), (Shown{false, false}));
    const auto report = *f.state->surface_attach_debug();
    EXPECT_EQ(report["input"]["program_geometry_ready"], false);
    EXPECT_EQ(report["input"]["source_geometry_ready"], false);

    // Geometry of the old epoch is dropped; of the new one, shown.
    f.place(0);
    EXPECT_EQ(f.attached(), (Shown{false, false}));
    f.place(4);
    EXPECT_EQ(f.attached(), (Shown{true, true}));
}

TEST(SurfaceSnapshots, GeometryThatWaitedForItsEpochIsAppliedBySnapshot) {
    TwoMonitors f;
    // Both records arrive before the snapshot that announces their epoch.
    auto bounds = f.start("update_preview_bounds", {{"bounds", bounds_json(10, 20, 400, 300, 1, 2)}});
    ASSERT_TRUE(f.shell.wait_posted(1));
    f.shell.run_posted();
    preview::PreviewBounds source{.x = 500, .y = 0, .width = 200, .height = 100, .layout_epoch = 2};
    EXPECT_TRUE(f.state->update_source_bounds(source, f.shell));
    EXPECT_NE(f.program_view()->frame, (preview::ViewRect{10, 20, 400, 300}));

    f.snapshot(1, 2, true, true);
    EXPECT_EQ(f.program_view()->frame, (preview::ViewRect{10, 20, 400, 300}));
    EXPECT_EQ(f.source_view()->frame, (preview::ViewRect{500, 0, 200, 100}));
    EXPECT_EQ(f.attached(), (std::pair<bool, bool>{true, true}));
    EXPECT_EQ(bounds.answer(), "json:null");
}

TEST(PictureLost, OneEventPerSetFlagProgramFirst) {
    MonitorCommands f;
    emit_picture_lost(f.shell, false, false);
    EXPECT_TRUE(f.shell.emitted().empty());
    emit_picture_lost(f.shell, true, true);
    emit_picture_lost(f.shell, false, true);
    const auto events = f.shell.emitted();
    ASSERT_EQ(events.size(), 3u);
    const char* expected[] = {"program", "source", "source"};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].label, "");  // to every window
        EXPECT_EQ(events[i].event, "tavik:native-preview-picture-lost");
        EXPECT_EQ(events[i].payload, (json{{"monitor", expected[i]}}));
    }
}

}  // namespace
}  // namespace tavik::commands::metal_preview::surface_sync
