// The compare present: the letterbox and viewer numbers of its block, and
// both frames on the Program monitor on either side of the split.

#include <gtest/gtest.h>

#include "src/preview/fake_view_host.hpp"
#include "preview/gpu/compare_pass.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::preview {
namespace {

using testing::RenderFixture;
using testing::solid_bgra;
using Px = std::array<std::uint8_t, 4>;

TEST(CompareUniforms, LetterboxViewerAndSplit) {
    struct Case {
        std::uint32_t cw, ch, tw, th;
        float zoom, split;
        float ox, oy, sx, sy, split_x;
    };
    const std::vector<Case> cases = {
        {1920, 1080, 1000, 1000, 1, 0.5f, 0, 0.21875f, 1, 0.5625f, 0.5f},
        {1080, 1920, 1920, 1080, 1, 0.5f, 0.341796875f, 0, 0.31640625f, 1, 0.5f},
        {100, 100, 100, 100, 2, -0.3f, -0.5f, -0.5f, 2, 2, 0},
        {0, 100, 100, 100, 1, 1.7f, 0, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        const gpu::CompareUniforms u = gpu::compare_uniforms(c.cw, c.ch, c.tw, c.th, c.zoom, 0, 0, c.split);
        EXPECT_FLOAT_EQ(u.offset_x, c.ox);
        EXPECT_FLOAT_EQ(u.offset_y, c.oy);
        EXPECT_FLOAT_EQ(u.scale_x, c.sx);
        EXPECT_FLOAT_EQ(u.scale_y, c.sy);
        EXPECT_EQ(u.split_x, c.split_x);
        EXPECT_FLOAT_EQ(u.inv_target_width, 1.0f / static_cast<float>(c.tw));
        EXPECT_EQ(u.divider_half_px, 1.0f);
    }
}

TEST(ComparePresent, BothFramesMeetAtTheSplit) {
    testing::PreviewFixture bare;
    const auto red = solid_bgra(16, 4, {0, 0, 255, 255});
    const auto blue = solid_bgra(16, 4, {255, 0, 0, 255});
    EXPECT_EQ(bare.state->present_compare({red, 16, 4}, {blue, 16, 4}, 0.5f), false);

    RenderFixture f(16, 4);
    ASSERT_EQ(f.state->present_compare({red, 16, 4}, {blue, 16, 4}, 0.5f), true);
    EXPECT_EQ(f.program_pixel(2, 1), (Px{0, 0, 255, 255}));
    EXPECT_EQ(f.program_pixel(13, 1), (Px{255, 0, 0, 255}));
    EXPECT_EQ(f.program_pixel(8, 1), (Px{255, 255, 255, 255}));  // the divider
    ASSERT_EQ(f.state->present_compare({red, 16, 4}, {blue, 16, 4}, 0), true);
    EXPECT_EQ(f.program_pixel(0, 1), (Px{255, 0, 0, 255}));
}

}  // namespace
}  // namespace tavik::preview
