// The viewer and overlay commands through the dispatcher: their argument
// errors, the viewport's invalidation, what each overlay command leaves on
// the addressed monitor's view, and nothing before the monitors exist.

#include "commands/metal_preview/lifecycle_overlay.hpp"

#include <gtest/gtest.h>

#include "monitor_fixture.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::commands::metal_preview::lifecycle_overlay {
namespace {

using nlohmann::json;
using testing::bounds_json;
using testing::MonitorCommands;

json guide_args(json safe, json guides_frame, json h, json v, json seq, const char* monitor = "program") {
    return {{"monitor", monitor}, {"safeFrame", std::move(safe)}, {"guidesFrame", std::move(guides_frame)},
            {"guidesH", std::move(h)}, {"guidesV", std::move(v)}, {"seqFrame", std::move(seq)}};
}

json drag_args(json rect, json chrome) {
    return {{"monitor", "program"}, {"rect", std::move(rect)}, {"chrome", std::move(chrome)}};
}

json chrome_json(json corners) {
    return {{"corners", std::move(corners)}, {"anchor", {50, 50}}, {"rotate", {50, 10}}};
}

// The monitors exist and the Program monitor lies at (100, 50), 1000 × 500.
struct Placed : MonitorCommands {
    Placed() {
        init();
        EXPECT_EQ(call_on_main("update_preview_bounds", {{"bounds", bounds_json(100, 50, 1000, 500)}}), "json:null");
    }
    const preview::ViewChrome& chrome() { return program_view()->chrome; }
    void send(const std::string& command, json args) {
        EXPECT_EQ(call(command, std::move(args)), "json:null");
        shell.run_posted();
    }
};

TEST(OverlayCommands, MalformedArgumentsChangeNothing) {
    struct Case {
        const char* command;
        json args;
        const char* key;  // the argument the error names
    };
    json no_rotate = chrome_json(json::array());
    no_rotate.erase("rotate");
    const Case cases[] = {
        {"update_metal_guide_overlay", guide_args({1, 2, 3}, nullptr, json::array(), json::array(), nullptr),
         "safeFrame"},
        {"update_metal_guide_overlay", guide_args(nullptr, {1, 2, 3, 4, 5}, json::array(), json::array(), nullptr),
         "guidesFrame"},
        {"update_metal_guide_overlay", {{"monitor", "program"}, {"guidesV", json::array()}}, "guidesH"},
        {"update_metal_guide_overlay", guide_args(nullptr, nullptr, json::array(), {"x"}, nullptr), "guidesV"},
        {"update_metal_guide_overlay", {{"guidesH", json::array()}, {"guidesV", json::array()}}, "monitor"},
        {"update_metal_drag_overlay", drag_args({0, 0, 10, 10}, no_rotate), "chrome"},
        {"update_metal_drag_overlay", drag_args({0, 0, 10}, nullptr), "rect"},
        {"update_metal_mask", {{"monitor", "program"}, {"rects", {{1, 2, 3, 4}}}, {"dim", false}}, "rects"},
        {"update_metal_mask", {{"monitor", "program"}, {"rects", json::array()}}, "dim"},
        {"update_metal_mask", {{"monitor", "program"}, {"dim", true}}, "rects"},
        {"set_preview_viewport", {{"panX", 0}, {"panY", 0}}, "scale"},
        {"set_preview_viewport", {{"scale", 1}, {"panX", "left"}, {"panY", 0}}, "panX"},
    };
    Placed f;
    const preview::ViewChrome before = f.chrome();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const std::string answer = f.call(c.command, c.args);
        EXPECT_TRUE(answer.starts_with("error:")) << answer;
        EXPECT_NE(answer.find(c.key), std::string::npos) << answer;
    }
    EXPECT_EQ(f.shell.posted_count(), 0u);
    EXPECT_EQ(f.chrome(), before);
    EXPECT_EQ(f.state->viewer_viewport(), preview::ViewerViewport{});
}

TEST(OverlayCommands, TheViewportIsStoredAndTheNextPaintIsFull) {
    MonitorCommands f;
    const auto before = f.state->scheduler(preview::Monitor::Program).surface_epoch.load();
    EXPECT_EQ(f.call("set_preview_viewport", {{"scale", 2}, {"panX", 0.25}, {"panY", -0.5}}), "json:null");
    EXPECT_EQ(f.state->viewer_viewport(), (preview::ViewerViewport{2, 0.25F, -0.5F}));
    EXPECT_GT(f.state->scheduler(preview::Monitor::Program).surface_epoch.load(), before);
    EXPECT_EQ(f.shell.posted_count(), 0u);  // nothing for the main thread
    // No range check: the presentation decides what a zoom of 0 shows.
    EXPECT_EQ(f.call("set_preview_viewport", {{"scale", 0}, {"panX", 0}, {"panY", 0}}), "json:null");
    EXPECT_EQ(f.state->viewer_viewport().zoom, 0);
}

TEST(OverlayCommands, BeforeTheMonitorsExistNothingIsLeftBehind) {
    MonitorCommands f;
    EXPECT_EQ(f.call("update_metal_guide_overlay",
                     guide_args({0, 0, 10, 10}, nullptr, json::array(), json::array(), nullptr)),
              "json:null");
    EXPECT_EQ(f.call("update_metal_drag_overlay", drag_args({0, 0, 10, 10}, nullptr)), "json:null");
    EXPECT_EQ(f.call("update_metal_mask", {{"monitor", "program"}, {"rects", {{0, 0, 5, 5, 0}}}, {"dim", true}}),
              "json:null");
    EXPECT_EQ(f.shell.run_posted(), 3u);
    f.init();
    EXPECT_EQ(f.program_view()->chrome, (preview::ViewChrome{.bounds = {0, 0, 1, 1}}));
    bool kept = true;
    f.state->with_inner([&](preview::MetalPreviewInner& inner) { kept = inner.program_drag_overlay.has_value(); });
    EXPECT_FALSE(kept);
}

TEST(OverlayCommands, GuidesShowOnlyTheirGivenParts) {
    Placed f;
    // "Source" with a capital S is not the Source monitor.
    f.send("update_metal_guide_overlay",
           guide_args({100, 50, 1000, 500}, {100, 50, 1000, 500}, {300}, {600}, {100, 50, 1000, 500}, "Source"));
    ASSERT_TRUE(f.chrome().safe_frame);
    ASSERT_TRUE(f.chrome().guides);
    EXPECT_EQ(f.chrome().guides->segments.size(), 2u);
    EXPECT_TRUE(f.chrome().seq_frame);

    // A guides frame without lines, and lines without a frame, draw no guides;
    // leaving out the sequence frame hides it.
    f.send("update_metal_guide_overlay", guide_args(nullptr, {100, 50, 1000, 500}, json::array(), json::array(), nullptr));
    EXPECT_FALSE(f.chrome().guides);
    EXPECT_FALSE(f.chrome().seq_frame);
    EXPECT_FALSE(f.chrome().safe_frame);
    f.send("update_metal_guide_overlay", guide_args(nullptr, nullptr, {300}, {600}, nullptr));
    EXPECT_FALSE(f.chrome().guides);
}

TEST(OverlayCommands, ADragOverlayNeedsItsRectangle) {
    Placed f;
    const json corners = {{100, 50}, {300, 50}, {300, 150}, {100, 150}};
    f.send("update_metal_drag_overlay", drag_args({100, 50, 200, 100}, chrome_json(corners)));
    EXPECT_TRUE(f.chrome().drag_outline);
    EXPECT_TRUE(f.chrome().drag_handles);
    bool kept = false;
    f.state->with_inner([&](preview::MetalPreviewInner& inner) { kept = inner.program_drag_overlay.has_value(); });
    EXPECT_TRUE(kept);

    // A chrome without its rectangle hides the overlay.
    f.send("update_metal_drag_overlay", drag_args(nullptr, chrome_json(corners)));
    EXPECT_FALSE(f.chrome().drag_outline);
    EXPECT_FALSE(f.chrome().drag_handles);
    f.state->with_inner([&](preview::MetalPreviewInner& inner) { kept = inner.program_drag_overlay.has_value(); });
    EXPECT_FALSE(kept);
}

TEST(OverlayCommands, MasksCutHolesAndDim) {
    Placed f;
    f.send("update_metal_mask", {{"monitor", "program"}, {"rects", {{150, 60, 100, 40, 6}, {400, 60, 50, 50, 0}}},
                                 {"dim", true}});
    EXPECT_TRUE(f.chrome().mask_installed);
    ASSERT_EQ(f.chrome().cutouts.size(), 2u);
    EXPECT_EQ(f.chrome().cutouts[0], (preview::CutOut{{50, 10, 100, 40}, 6}));
    EXPECT_TRUE(f.chrome().dim_visible);

    f.send("update_metal_mask", {{"monitor", "program"}, {"rects", json::array()}, {"dim", true}});
    EXPECT_FALSE(f.chrome().mask_installed);
    EXPECT_TRUE(f.chrome().dim_visible);  // no holes: the whole monitor is dimmed

    f.send("update_metal_mask", {{"monitor", "program"}, {"rects", json::array()}, {"dim", false}});
    EXPECT_FALSE(f.chrome().mask_installed);
    EXPECT_FALSE(f.chrome().dim_visible);
    EXPECT_TRUE(f.shell.emitted().empty());  // a mask never loses the picture
}

}  // namespace
}  // namespace tavik::commands::metal_preview::lifecycle_overlay
