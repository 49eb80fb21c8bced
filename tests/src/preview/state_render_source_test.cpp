// Source frames and solid colours: a missing monitor or a pending bounds
// change fails a frame, a solid colour only logs it.

#include <gtest/gtest.h>

#include "src/preview/fake_view_host.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::preview {
namespace {

using testing::RenderFixture;
using testing::solid_bgra;
using Px = std::array<std::uint8_t, 4>;

TEST(SourceRender, FramesNeedTheSourceMonitorAndSettledBounds) {
    const auto green = solid_bgra(4, 4, {0, 255, 0, 255});
    {
        testing::PreviewFixture bare;
        EXPECT_EQ(bare.state->render_source_bgra_frame(green, 4, 4).error().to_string(),
                  "metal preview not yet initialized");
        EXPECT_TRUE(bare.state->render_source_solid_color(1, 1, 1));
    }
    RenderFixture f;
    // Initialised, but no source monitor yet.
    EXPECT_EQ(f.state->render_source_bgra_frame(green, 4, 4).error().to_string(), "metal preview not yet initialized");
    EXPECT_TRUE(f.state->render_source_solid_color(1, 1, 1));

    f.state->update_source_bounds(PreviewBounds{.width = 4, .height = 4}, f.app);
    ASSERT_TRUE(f.source_view());
    ASSERT_TRUE(f.state->render_source_bgra_frame(green, 4, 4));
    EXPECT_EQ(RenderFixture::pixel(f.source_view(), 3, 3), (Px{0, 255, 0, 255}));

    f.state->pending_bounds().pending.store(true);
    EXPECT_EQ(f.state->render_source_bgra_frame(green, 4, 4).error().to_string(), "metal preview not yet initialized");
    // The solid colour does not look at pending bounds.
    ASSERT_TRUE(f.state->render_source_solid_color(0, 0, 1));
    EXPECT_EQ(RenderFixture::pixel(f.source_view(), 0, 0), (Px{255, 0, 0, 255}));
    f.state->pending_bounds().pending.store(false);
}

}  // namespace
}  // namespace tavik::preview
