// Program frames on the monitor: keyed frames shown again without an
// upload, skipped paints (bounds pending, no monitor) that are not errors,
// the overlay hold that fails a paint and leaves the monitor alone, the
// live colour delta over the picture on screen, the picture time.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "src/preview/fake_view_host.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/program_picture.hpp"

namespace tavik::preview {
namespace {

using testing::kBlue;
using testing::kRed;
using testing::RenderFixture;
using testing::solid_bgra;
using Px = std::array<std::uint8_t, 4>;

std::expected<bool, MetalPreviewError> paint(MetalPreviewState& state, const std::vector<std::uint8_t>& bytes,
                                             std::optional<ProgramTextureKey> key = std::nullopt,
                                             std::optional<double> time = std::nullopt) {
    return state.render_program_bgra_frame_inner(BgraFrameRef{bytes, 8, 4}, {8, 4}, key, {}, nullptr, time);
}

TEST(ProgramRender, AKeyedFrameIsShownAgainFromTheCacheWithoutAnUpload) {
    RenderFixture f;
    const ProgramTextureKey key{{1, 2, 3}, 4};
    const auto red = solid_bgra(8, 4, kRed);
    ASSERT_EQ(paint(*f.state, red, key), true);
    EXPECT_EQ(f.program_pixel(3, 2), kRed);

    // Same key and size: the cached texture is drawn, these bytes never reach the GPU.
    ASSERT_EQ(paint(*f.state, solid_bgra(8, 4, kBlue), key), true);
    EXPECT_EQ(f.program_pixel(3, 2), kRed);
    std::size_t entries = 0;
    f.state->with_inner([&](MetalPreviewInner& inner) { entries = inner.program_textures.entry_count(); });
    EXPECT_EQ(entries, 1u);

    // Without a key every frame is uploaded.
    ASSERT_EQ(paint(*f.state, solid_bgra(8, 4, kBlue)), true);
    EXPECT_EQ(f.program_pixel(3, 2), kBlue);
}

TEST(ProgramRender, SkippedPaintsAreNotErrors) {
    const auto red = solid_bgra(8, 4, kRed);
    {
        // Before the monitor exists.
        testing::PreviewFixture bare;
        EXPECT_EQ(paint(*bare.state, red), false);
        EXPECT_EQ(bare.state->render_solid_color_confirmed(1, 0, 0), false);
        EXPECT_EQ(bare.state->render_program_color_preview({}), false);
    }
    RenderFixture f;
    const int before = f.program_frames();
    f.state->pending_bounds().pending.store(true);
    EXPECT_EQ(paint(*f.state, red), false);
    EXPECT_EQ(f.state->render_solid_color_confirmed(1, 0, 0), false);
    EXPECT_EQ(f.state->render_program_color_preview({}), false);
    f.state->pending_bounds().pending.store(false);
    EXPECT_EQ(f.program_frames(), before);

    EXPECT_EQ(f.state->render_solid_color_confirmed(0, 1, 0), true);
    EXPECT_EQ(f.program_pixel(0, 0), (Px{0, 255, 0, 255}));
}

class NoFrames final : public ProgramOverlaySource {
public:
    std::shared_ptr<const OverlayFrame> frame_at(const std::string&, const std::optional<std::string>&,
                                                 double) override {
        return nullptr;
    }
    void prepare(const std::vector<std::string>&) override {}
    void warm_entries(const std::vector<GraphicsPlacement>&, std::optional<double>) override {}
    bool prepare_start(const std::vector<std::pair<GraphicsPlacement, double>>&, double) override { return true; }
    void invalidate(const std::string&) override {}
    bool rewrite_in_place(const std::string&, const graphic_edit::LiveRewrite&) override { return false; }
    std::shared_ptr<const OverlayFrame> caption_frame(const CaptionFrameRequest&) override { return nullptr; }
};

TEST(ProgramRender, AnOverlayNotReadyFailsThePaintAndLeavesTheMonitor) {
    RenderFixture f;
    ASSERT_EQ(paint(*f.state, solid_bgra(8, 4, kRed)), true);
    const int before = f.program_frames();
    f.state->program_overlay().set_program_sequence(utils::Uuid{});
    f.state->program_overlay().set_placements_provider([](const utils::Uuid&) {
        return std::vector<GraphicsPlacement>{GraphicsPlacement{.path = "title.html", .start = 0, .end = 10}};
    });
    f.state->program_overlay().set_source(std::make_shared<NoFrames>());
    const auto held = paint(*f.state, solid_bgra(8, 4, kBlue), std::nullopt, 1.0);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().to_string(), "program overlay frame not ready");
    EXPECT_EQ(f.program_frames(), before);
    EXPECT_EQ(f.program_pixel(1, 1), kRed);
    // Without a frame time there is no overlay to wait for.
    EXPECT_EQ(paint(*f.state, solid_bgra(8, 4, kBlue)), true);
}

TEST(ProgramRender, TheColourDeltaRedrawsTheLastKeyedFrame) {
    RenderFixture f;
    gpu::DeltaGrade brighter;
    brighter.exposure = 1;
    EXPECT_EQ(f.state->render_program_color_preview(brighter), false);
    ASSERT_EQ(paint(*f.state, solid_bgra(8, 4, {64, 64, 64, 255}), ProgramTextureKey{{9, 9, 9}, 1}), true);
    ASSERT_EQ(f.state->render_program_color_preview(brighter), true);
    const Px shown = f.program_pixel(2, 2);
    EXPECT_GT(shown[0], 64);
    EXPECT_EQ(shown[0], shown[2]);
    // The delta of nothing changes nothing.
    ASSERT_EQ(f.state->render_program_color_preview({}), true);
    EXPECT_EQ(f.program_pixel(2, 2), (Px{64, 64, 64, 255}));
}

// Left half red, right half blue: a placement that moves the frame shows.
std::vector<std::uint8_t> halves() {
    std::vector<std::uint8_t> bytes = solid_bgra(8, 4, kRed);
    for (std::size_t y = 0; y < 4; ++y) {
        for (std::size_t x = 4; x < 8; ++x) std::copy(kBlue.begin(), kBlue.end(), bytes.begin() + (y * 8 + x) * 4);
    }
    return bytes;
}

std::vector<std::uint8_t> program_picture(RenderFixture& f) {
    const auto view = f.program_view();
    return view && view->last_frame ? view->last_frame->bgra : std::vector<std::uint8_t>{};
}

// Frames without a key are written into the texture kept as the picture on
// screen, two of them taking turns: every frame is shown as it was painted,
// and the colour delta redraws the last one, also while the picture before
// it is still held elsewhere (a texture held is never written again).
TEST(ProgramRender, FramesWithoutAKeyAreShownAsPaintedThroughTheTexturesTheyAreKeptIn) {
    RenderFixture f;
    const gpu::DeltaGrade none;
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint8_t n = 0; n < 5; ++n) {
        std::vector<std::uint8_t> bytes(8 * 4 * 4);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + n * 31);
        for (std::size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 255;
        frames.push_back(std::move(bytes));
    }
    std::optional<ShownFrame> held;
    for (std::size_t n = 0; n < frames.size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(paint(*f.state, frames[n]), true);
        EXPECT_EQ(program_picture(f), frames[n]);
        ASSERT_EQ(f.state->render_program_color_preview(none), true);
        EXPECT_EQ(program_picture(f), frames[n]);
        // The third frame's texture stays held from here on.
        if (n == 2) {
            f.state->with_inner([&](MetalPreviewInner& inner) {
                held = inner.program_textures.shown(f.state->scheduler().surface_epoch.load());
            });
            ASSERT_TRUE(held);
        }
    }
    ASSERT_TRUE(held);
    EXPECT_EQ(held->frame.view->bgra, frames[2]);
}

TEST(ProgramRender, TheColourDeltaRedrawsThePictureOnScreenWhicheverPathPaintedIt) {
    RenderFixture f;
    const gpu::DeltaGrade none;
    const Px green{0, 255, 0, 255};

    // A pooled upload after a keyed frame: the pooled picture is the one on screen.
    ASSERT_EQ(paint(*f.state, solid_bgra(8, 4, kRed), ProgramTextureKey{{1, 1, 1}, 1}), true);
    ASSERT_EQ(paint(*f.state, solid_bgra(8, 4, kBlue)), true);
    ASSERT_EQ(f.state->render_program_color_preview(none), true);
    EXPECT_EQ(f.program_pixel(2, 2), kBlue);

    // Later uploads of either monitor write the pooled textures again; the
    // picture on screen is not theirs.
    f.state->with_inner([&](MetalPreviewInner& inner) {
        const auto bytes = solid_bgra(8, 4, green);
        for (int i = 0; i < 6; ++i) (void)inner.gpu->upload_bgra_frame_pooled(bytes, 8, 4);
    });
    ASSERT_EQ(f.state->render_program_color_preview(none), true);
    EXPECT_EQ(f.program_pixel(2, 2), kBlue);

    // A frame drawn with a placement is drawn again with it.
    PresentFrameArgs moved;
    moved.transform.translate_x = 0.25f;
    ASSERT_EQ(f.state->render_program_bgra_frame_inner(BgraFrameRef{halves(), 8, 4}, {8, 4}, std::nullopt, moved,
                                                       nullptr, std::nullopt),
              true);
    const std::vector<std::uint8_t> placed = program_picture(f);
    ASSERT_EQ(f.state->render_program_color_preview(none), true);
    EXPECT_EQ(program_picture(f), placed);

    // What cannot be drawn again answers not painted, until the next frame.
    const struct {
        const char* what;
        std::function<void()> shows;
    } cases[] = {
        {"a solid colour", [&] { ASSERT_EQ(f.state->render_solid_color_confirmed(0, 0, 0), true); }},
        {"an invalidated surface", [&] { f.state->scheduler().invalidate_surface(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(paint(*f.state, solid_bgra(8, 4, kRed)), true);
        c.shows();
        const int before = f.program_frames();
        EXPECT_EQ(f.state->render_program_color_preview(none), false);
        EXPECT_EQ(f.program_frames(), before);
        ASSERT_EQ(paint(*f.state, solid_bgra(8, 4, kBlue)), true);
        ASSERT_EQ(f.state->render_program_color_preview(none), true);
        EXPECT_EQ(f.program_pixel(2, 2), kBlue);
    }
}

TEST(ProgramRender, OnlyAFiniteTimeBecomesThePictureTime) {
    RenderFixture f;
    const auto red = solid_bgra(8, 4, kRed);
    ASSERT_EQ(paint(*f.state, red, std::nullopt, 2.5), true);
    EXPECT_EQ(program_picture::read(), 2.5);
    for (double t : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        ASSERT_EQ(paint(*f.state, red, std::nullopt, t), true);
        EXPECT_EQ(program_picture::read(), 2.5);
    }
}

}  // namespace
}  // namespace tavik::preview
