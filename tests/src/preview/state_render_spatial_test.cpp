// The live spatial preview: a baseline is stored, drawn while dragged,
// activated only while nothing else painted and its stamps hold, and
// released; the moved layer composed between its plates.

#include <gtest/gtest.h>

#include "src/preview/fake_view_host.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scheduler_types.hpp"

namespace tavik::preview {
namespace {

using testing::kBlue;
using testing::kRed;
using testing::RenderFixture;
using testing::solid_bgra;
using Px = std::array<std::uint8_t, 4>;

constexpr Px kBlack{0, 0, 0, 255};
constexpr std::uint64_t kIdentity = 77;

struct Spatial : RenderFixture {
    Spatial() {
        state->scheduler().set_mode(PreviewMode::scrub());
        PaintRequest request;
        request.descriptor.content_hash = kIdentity;
        request.mode = PreviewMode::scrub();
        EXPECT_TRUE(state->scheduler().submit(std::move(request)).accepted());
    }
    SpatialBaselineInput input(bool with_chrome) {
        SpatialBaselineInput in;
        in.frame = {layer, 8, 4};
        in.compose_size = {8, 4};
        in.placement.sequence_size = {8, 4};
        if (with_chrome) in.chrome = DragChromeSpec{{{1, 1}, {7, 1}, {7, 3}, {1, 3}}, {4, 2}, {4, 0}};
        in.validity.first = {revision, revision->load()};
        in.validity.descriptor_identity = kIdentity;
        in.validity.surface_epoch = state->scheduler().surface_epoch.load();
        return in;
    }
    std::uint64_t store(const SpatialBaselineInput& in) {
        auto id = state->store_program_spatial_baseline(in);
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
    bool draw(std::uint64_t id, bool dragging, bool watch, DragDelta delta = {}) {
        auto out = state->render_program_spatial_preview_mode(id, dragging, watch, delta);
        EXPECT_TRUE(out);
        return out && out->painted;
    }
    std::vector<std::uint8_t> layer = solid_bgra(8, 4, kRed);
    std::shared_ptr<std::atomic<std::uint64_t>> revision = std::make_shared<std::atomic<std::uint64_t>>(3);
};

TEST(SpatialPreview, ADraggedBaselineIsActivatedDrawnAndReleased) {
    Spatial f;
    f.state->set_drag_overlay("program", DragOverlaySpec{{0, 0, 4, 4}, std::nullopt});
    const std::uint64_t id = f.store(f.input(true));
    // Not active yet: only a drag may draw it.
    EXPECT_FALSE(f.draw(id, false, false));
    ASSERT_TRUE(f.draw(id, true, true));
    ASSERT_TRUE(f.state->finish_program_spatial_activation(id, true));
    EXPECT_FALSE(f.program_view()->chrome.drag_outline.has_value());
    EXPECT_TRUE(f.draw(id, false, false, {0.25f, 0}));

    f.state->release_program_spatial_baseline(id);
    EXPECT_FALSE(f.draw(id, true, true));
    // The end of the preview brings back the page's drag overlay.
    EXPECT_TRUE(f.program_view()->chrome.drag_outline.has_value());
}

TEST(SpatialPreview, ActivationFailsAndReleasesWhenTheBaselineNoLongerFits) {
    enum class Change { Descriptor, OtherPaint, NotActivated, Revision };
    for (Change change : {Change::Descriptor, Change::OtherPaint, Change::NotActivated, Change::Revision}) {
        SCOPED_TRACE(static_cast<int>(change));
        Spatial f;
        SpatialBaselineInput in = f.input(true);
        if (change == Change::Descriptor) in.validity.descriptor_identity = kIdentity + 1;
        const std::uint64_t id = f.store(in);
        f.draw(id, true, true);
        if (change == Change::OtherPaint) {
            ASSERT_EQ(f.state->render_solid_color_confirmed(0, 0, 0), true);
        }
        if (change == Change::Revision) f.revision->fetch_add(1);
        EXPECT_FALSE(f.state->finish_program_spatial_activation(id, change != Change::NotActivated));
        // Released: even a drag does not draw it.
        f.revision->store(3);
        EXPECT_FALSE(f.draw(id, true, true));
    }
}

TEST(SpatialPreview, TheMovedLayerIsComposedBetweenItsPlates) {
    struct Case {
        bool below;
        Px left;  // where the moved layer left the picture
    };
    for (const Case c : {Case{false, kBlack}, Case{true, kBlue}}) {
        Spatial f;
        SpatialBaselineInput in = f.input(false);
        const auto blue = solid_bgra(8, 4, kBlue);
        const std::vector<std::uint8_t> clear(8 * 4 * 4, 0);
        if (c.below) in.below = PlateImage{blue, 8, 4};
        in.above = PlateImage{clear, 8, 4};
        const std::uint64_t id = f.store(in);
        ASSERT_TRUE(f.draw(id, true, false));
        EXPECT_EQ(f.program_pixel(0, 1), kRed);
        ASSERT_TRUE(f.draw(id, true, false, {0.5f, 0}));
        EXPECT_EQ(f.program_pixel(0, 1), c.left);
        EXPECT_EQ(f.program_pixel(7, 1), kRed);
    }
}

TEST(SpatialPreview, TwoBaselinesReleasingTheFirstKeepsTheSecond) {
    Spatial f;
    const std::uint64_t first = f.store(f.input(false));
    const std::uint64_t second = f.store(f.input(false));
    EXPECT_GT(second, first);
    f.state->release_program_spatial_baseline(first);
    EXPECT_FALSE(f.draw(first, true, false));
    EXPECT_TRUE(f.draw(second, true, false));
    f.state->with_inner([&](MetalPreviewInner& inner) {
        ASSERT_EQ(inner.spatial_baselines.size(), 1u);
        EXPECT_EQ(inner.spatial_baselines[0].id, second);
    });
}

TEST(SpatialPreview, NothingIsDrawnWhileBoundsArePendingOrDuringPlayback) {
    Spatial f;
    const std::uint64_t id = f.store(f.input(false));
    f.state->pending_bounds().pending.store(true);
    EXPECT_FALSE(f.draw(id, true, false));
    f.state->pending_bounds().pending.store(false);
    f.state->scheduler().set_mode(PreviewMode::playback(1));
    EXPECT_FALSE(f.draw(id, true, false));

    testing::PreviewFixture bare;
    EXPECT_EQ(bare.state->store_program_spatial_baseline(f.input(false)).error().to_string(),
              "metal preview not yet initialized");
}

TEST(SpatialPreview, ChromeMovesByTheDelta) {
    const DragChromeSpec chrome{{{1, 2}, {3, 4}}, {5, 6}, {7, 8}};
    EXPECT_EQ(translated_chrome(chrome, 0, 0), chrome);
    const DragChromeSpec moved = translated_chrome(chrome, 2, -1);
    EXPECT_EQ(moved, (DragChromeSpec{{{3, 1}, {5, 3}}, {7, 5}, {9, 7}}));
}

}  // namespace
}  // namespace tavik::preview
