// The native view's geometry and chrome: placement in the content view,
// the chrome paths in view pixels, mask and dim transitions and the colour
// spaces a view accepts, on a fake widget.

#include <gtest/gtest.h>

#include "src/preview/fake_view_host.hpp"
#include "preview/native_view.hpp"

namespace tavik::preview {
namespace {

using testing::FakeContentView;

const PreviewBounds kBounds{.x = 100, .y = 50, .width = 400, .height = 200};

TEST(NativePreviewView, IsPlacedInPagePixelsOverTheHostAndStartsAsOnePixel) {
    auto content = std::make_shared<FakeContentView>("main");
    content->host = {0, 30, 1280, 770};
    auto unplaced = NativePreviewView::create(content, std::nullopt, true);
    ASSERT_TRUE(unplaced);
    EXPECT_EQ(content->views[0]->frame, (ViewRect{0, 0, 1, 1}));
    EXPECT_TRUE(content->views[0]->attached);
    unplaced->set_frame(kBounds);
    EXPECT_EQ(content->views[0]->frame, (ViewRect{100, 80, 400, 200}));
    EXPECT_EQ(content->views[0]->chrome.bounds, (ViewRect{0, 0, 400, 200}));

    EXPECT_EQ(NativePreviewView::create(nullptr, kBounds, false).error().to_string(),
              "failed to get window handle: null content view");
    {
        auto placed = NativePreviewView::create(content, kBounds, false);
        EXPECT_EQ(content->views[1]->frame, (ViewRect{100, 80, 400, 200}));
    }
    EXPECT_FALSE(content->views[1]->alive);  // dropping the view takes it off the window
}

TEST(NativePreviewView, MasksAndDimChangeOnlyOnTransitions) {
    auto content = std::make_shared<FakeContentView>("main");
    auto view = NativePreviewView::create(content, kBounds, true).value();
    EXPECT_FALSE(view.set_mask_rects({{110, 60, 50, 20, 0}, {200, 100, 30, 30, 0.5}}, true, kBounds));
    const ViewChrome& c = content->views[0]->chrome;
    EXPECT_TRUE(c.mask_installed);
    EXPECT_TRUE(c.dim_visible);
    EXPECT_EQ(c.cutouts, (std::vector<CutOut>{{ViewRect{10, 10, 50, 20}, 0}, {ViewRect{100, 50, 30, 30}, 0.5}}));
    view.set_mask_rects({}, false, kBounds);
    EXPECT_FALSE(content->views[0]->chrome.mask_installed);
    EXPECT_FALSE(content->views[0]->chrome.dim_visible);
    EXPECT_TRUE(content->views[0]->chrome.cutouts.empty());
}

TEST(NativePreviewView, DragChromeDashesEdgesAndMarksCornersAnchorAndKnob) {
    // A 20 x 0 rectangle: two edges of length 20 get dashes at 0 and 10, two of length 0 none.
    const DragOverlaySpec flat{.rect = {100, 50, 20, 0}};
    const ChromePath outline = drag_outline_path(flat, kBounds);
    EXPECT_EQ(outline.segments, (std::vector<ChromePath::Segment>{
                                    {0, 0, 6, 0}, {10, 0, 16, 0}, {20, 0, 14, 0}, {10, 0, 4, 0}}));
    EXPECT_EQ(drag_handles_path(flat, kBounds).rects.size(), 8u);  // corners and midpoints, zero edges too

    // Three corners: the rectangle stands in, but the anchor and the knob are drawn.
    DragChromeSpec chrome{.corners = {{0, 0}, {1, 1}, {2, 2}}, .anchor = {150, 100}, .rotate = {110, 47}};
    const DragOverlaySpec spec{.rect = {100, 50, 20, 10}, .chrome = chrome};
    const ChromePath with_anchor = drag_outline_path(spec, kBounds);
    EXPECT_EQ(with_anchor.segments.front(), (ChromePath::Segment{0, 0, 6, 0}));
    EXPECT_EQ(with_anchor.circles, (std::vector<ChromePath::Circle>{{50, 50, 18}}));
    // The knob (10, -3) is 3 from the top edge's midpoint (10, 0): no line to it.
    EXPECT_EQ(with_anchor.segments.back(), (ChromePath::Segment{50, 44, 50, 56}));
    EXPECT_EQ(drag_handles_path(spec, kBounds).circles, (std::vector<ChromePath::Circle>{{10, -3, 10}}));
    chrome.rotate = {110, 30};  // 20 above: a line ending 5 short of it
    const ChromePath far = drag_outline_path({.rect = {100, 50, 20, 10}, .chrome = chrome}, kBounds);
    EXPECT_EQ(far.segments.back(), (ChromePath::Segment{10, 0, 10, -15}));
}

TEST(NativePreviewView, GuideOverlayShowsSafeFrameGuidesAndSequenceFrame) {
    auto content = std::make_shared<FakeContentView>("main");
    auto view = NativePreviewView::create(content, kBounds, true).value();
    view.set_guide_overlay({.safe_frame = PageRect{100, 50, 400, 200},
                            .guides_frame = PageRect{100, 50, 400, 200},
                            .seq_frame = PageRect{110, 60, 380, 180}},
                           kBounds);
    const ViewChrome& c = content->views[0]->chrome;
    ASSERT_TRUE(c.safe_frame);
    EXPECT_EQ(c.safe_frame->rects, (std::vector<ViewRect>{{20, 10, 360, 180}, {40, 20, 320, 160}}));
    EXPECT_EQ(c.safe_frame->segments, (std::vector<ChromePath::Segment>{{188, 100, 212, 100}, {200, 88, 200, 112}}));
    EXPECT_FALSE(c.guides);  // both lists empty
    ASSERT_TRUE(c.seq_frame);
    EXPECT_EQ(c.seq_frame->rects, (std::vector<ViewRect>{{10, 10, 380, 180}}));
    view.set_guide_overlay({.guides_frame = PageRect{100, 50, 400, 200}, .guides_h = {150}, .guides_v = {300}},
                           kBounds);
    ASSERT_TRUE(content->views[0]->chrome.guides);
    EXPECT_EQ(content->views[0]->chrome.guides->segments,
              (std::vector<ChromePath::Segment>{{0, 100, 400, 100}, {200, 0, 200, 200}}));
    EXPECT_FALSE(content->views[0]->chrome.safe_frame);
}

TEST(NativePreviewView, DisplaySpacesAreKeptAndSceneLinearOnesRefused) {
    auto content = std::make_shared<FakeContentView>("main");
    auto view = NativePreviewView::create(content, kBounds, true).value();
    EXPECT_TRUE(view.set_display_color_space(DisplayColorSpace::Rec709));
    EXPECT_TRUE(view.set_display_color_space(DisplayColorSpace::DisplayP3));
    EXPECT_EQ(view.display_color_space(), DisplayColorSpace::DisplayP3);
    for (auto space : {DisplayColorSpace::LinearRec709, DisplayColorSpace::AcesCg, DisplayColorSpace::Aces2065_1}) {
        EXPECT_EQ(view.set_display_color_space(space).error().to_string(),
                  "failed to create Metal layer: " + std::string(debug_name(space)) +
                      " is an export-only scene-linear space");
    }
    EXPECT_EQ(view.display_color_space(), DisplayColorSpace::DisplayP3);
}

}  // namespace
}  // namespace tavik::preview
