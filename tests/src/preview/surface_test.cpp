#include "preview/surface.hpp"

#include <gtest/gtest.h>

#include "html_engine/titles.hpp"
#include "preview/program_color_grade.hpp"

namespace tavik::preview {
namespace {

struct Fixture {
    std::shared_ptr<gpu::SharedGpu> gpu = *gpu::SharedGpu::create(nullptr, {.reuse_upload_staging = false});
    std::shared_ptr<gpu::SoftwareSurface> window = std::make_shared<gpu::SoftwareSurface>();
    std::vector<std::vector<std::uint8_t>> shown;  // what the widget received
    std::unique_ptr<MonitorSurface> surface;

    Fixture(std::uint32_t w, std::uint32_t h) {
        window->set_sink([this](const gpu::TextureView& frame) { shown.push_back(frame->bgra); });
        surface = std::make_unique<MonitorSurface>(window, *gpu, w, h);
    }
};

PresentFrameArgs frame_args(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
    auto texture = gpu::Texture::make("frame", w, h);
    std::fill(texture->bgra.begin(), texture->bgra.end(), value);
    PresentFrameArgs args;
    args.source = texture;
    args.source_size = {w, h};
    args.sequence_size = {w, h};
    return args;
}

TEST(MonitorSurface, ConfiguredSizes) {
    const struct {
        std::uint32_t w, h, cw, ch;
    } cases[] = {{10000, 5000, 8192, 4096}, {8192, 10, 8192, 10}, {0, 0, 1, 1}, {640, 360, 640, 360}};
    for (const auto& c : cases) {
        const gpu::Size s = MonitorSurface::configured_size(c.w, c.h);
        EXPECT_EQ(s.width, c.cw) << c.w;
        EXPECT_EQ(s.height, c.ch) << c.w;
    }
}

TEST(MonitorSurface, PresentsTheFrameWithThePasteboardAround) {
    Fixture f(8, 4);
    auto args = frame_args(4, 4, 200);  // square frame in a wide monitor: pillarbox
    ASSERT_EQ(f.surface->present_frame_with_spatial_chrome(*f.gpu, args, std::nullopt, std::nullopt), true);
    ASSERT_EQ(f.shown.size(), 1u);
    const auto& px = f.shown[0];
    EXPECT_EQ(px[0], 35);  // pasteboard at the left edge
    EXPECT_EQ(px[(1 * 8 + 4) * 4], 200);
    EXPECT_EQ(f.surface->presents(), 1u);

    ASSERT_EQ(f.surface->render_solid_color_confirmed(*f.gpu, 1, 0, 0), true);
    EXPECT_EQ(std::vector<std::uint8_t>(f.shown[1].begin(), f.shown[1].begin() + 4),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

TEST(MonitorSurface, GeometryChangesNeverWaitForAPresent) {
    Fixture f(4, 4);
    bool ran = false;
    bool during = true;
    f.surface->before_present_hook = [&] { during = f.surface->try_with_geometry_change([&] { ran = true; }); };
    ASSERT_EQ(f.surface->present_frame_with_spatial_chrome(*f.gpu, frame_args(4, 4, 1), std::nullopt, std::nullopt),
              true);
    EXPECT_FALSE(during);
    EXPECT_FALSE(ran);
    f.surface->before_present_hook = nullptr;
    EXPECT_TRUE(f.surface->try_with_geometry_change([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(f.surface->geometry_generation(), 1u);
}

TEST(MonitorSurface, FailuresOfThePresent) {
    Fixture f(4, 4);
    f.window->fail_acquire("timeout");
    auto failed = f.surface->present_frame_with_spatial_chrome(*f.gpu, frame_args(4, 4, 1), std::nullopt, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "surface texture error: timeout");
    f.window->fail_acquire(std::nullopt);

    // A present racing a loss answers the loss instead of failing the process.
    f.window->fail_presents_with_device_loss(true);
    failed = f.surface->present_frame_with_spatial_chrome(*f.gpu, frame_args(4, 4, 1), std::nullopt, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "preview GPU device lost");
    f.window->fail_presents_with_device_loss(false);

    // Lost while drawing: the drawable is still presented.
    f.surface->before_present_hook = [&] { f.gpu->device().raise_device_lost(gpu::DeviceLostReason::Unknown, "x"); };
    failed = f.surface->present_frame_with_spatial_chrome(*f.gpu, frame_args(4, 4, 1), std::nullopt, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), MetalPreviewError::Kind::DeviceLost);
    EXPECT_EQ(f.shown.size(), 1u);
    // Once lost, nothing is drawn.
    failed = f.surface->render_solid_color_confirmed(*f.gpu, 0, 0, 0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(f.shown.size(), 1u);
}

TEST(MonitorSurface, TheColourPreviewRedrawsAStoredFrameGraded) {
    Fixture f(4, 4);
    auto args = frame_args(4, 4, 10);
    args.allow_mip_downsample = true;
    auto invert = std::make_shared<ProgramColorGrade>();
    invert->tone_enabled = true;
    for (int i = 0; i < 256; ++i) invert->curve_table[static_cast<std::size_t>(i)] = static_cast<float>(255 - i) / 255.0f;
    ASSERT_TRUE(f.surface->render_program_color_grade(*f.gpu, args, invert));
    EXPECT_EQ(f.shown.back()[1], 245);  // 10 through the inverting tone curve
    ASSERT_EQ(f.surface->render_program_frame_with_outcome(*f.gpu, args), true);
    EXPECT_EQ(f.shown.back()[1], 10);
}

TEST(MonitorSurface, SmallDisplaysSampleAReducedCopy) {
    Fixture f(960, 540);
    auto args = frame_args(3840, 2160, 9);
    ASSERT_TRUE(f.surface->present_frame_with_spatial_chrome(*f.gpu, args, std::nullopt, std::nullopt));
    EXPECT_TRUE(f.surface->last_present_used_mip());
    args.viewer_zoom = 2;
    ASSERT_TRUE(f.surface->present_frame_with_spatial_chrome(*f.gpu, args, std::nullopt, std::nullopt));
    EXPECT_FALSE(f.surface->last_present_used_mip());
}

TEST(MonitorSurface, UnchangedOverlaysAreNotUploadedAgain) {
    Fixture f(4, 4);
    auto raster = std::make_shared<html_engine::titles::TitleRaster>();
    raster->width = raster->height = 4;
    raster->pixels.assign(64, 0);
    for (std::size_t i = 0; i < 64; i += 4) raster->pixels[i + 1] = raster->pixels[i + 3] = 255;  // opaque green
    f.surface->set_overlay(*f.gpu, {{raster, 0, 0}});
    f.surface->set_overlay(*f.gpu, {{raster, 0, 0}});
    f.surface->set_overlay(*f.gpu, {{raster, 0.5f, 0}});
    EXPECT_EQ(f.surface->overlay_uploads(), 1u);
    ASSERT_TRUE(f.surface->present_frame_with_spatial_chrome(*f.gpu, frame_args(4, 4, 0), std::nullopt, std::nullopt));
    const auto& px = f.shown.back();
    EXPECT_EQ(px[1], 0);  // the left half is not covered: shifted by half the width
    EXPECT_EQ(px[3 * 4 + 1], 255);
}

}  // namespace
}  // namespace tavik::preview

namespace tavik::preview {
namespace {

TEST(MonitorSurface, TheDragChromeIsDrawnInTheSameFrame) {
    Fixture f(200, 100);
    const DragChromeSpec chrome{{{110, 110}, {150, 110}, {150, 150}, {110, 150}}, {130, 130}, {130, 80}};
    const PreviewBounds bounds{100, 100, 200, 100, 1, {}, {}, 1, {}};
    auto args = frame_args(200, 100, 0);
    ASSERT_TRUE(f.surface->present_frame_with_spatial_chrome(*f.gpu, args, chrome, bounds));
    const auto& px = f.shown.back();
    const auto at = [&](int x, int y) { return px[(static_cast<std::size_t>(y) * 200 + x) * 4]; };
    EXPECT_EQ(at(10, 10), 255);  // a corner handle's blue
    EXPECT_EQ(at(180, 90), 0);   // the frame elsewhere
    // The caption selection box is drawn with the frame as well.
    args.caption_chrome = {.visible = true, .x = 20, .y = 20, .width = 50, .height = 40,
                           .perspective_distance = 100, .pivot_x = 50, .pivot_y = 50};
    ASSERT_TRUE(f.surface->present_frame_with_spatial_chrome(*f.gpu, args, std::nullopt, std::nullopt));
    EXPECT_EQ(f.shown.back()[(20 * 200 + 40) * 4 + 1], 255);  // its top-left handle
    args.caption_chrome = {};
    // Without bounds there is nothing to place the chrome by.
    ASSERT_TRUE(f.surface->present_frame_with_spatial_chrome(*f.gpu, args, chrome, std::nullopt));
    EXPECT_EQ(f.shown.back()[(10 * 200 + 10) * 4], 0);
}

}  // namespace
}  // namespace tavik::preview
