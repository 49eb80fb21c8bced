#include <vector>

#include <gtest/gtest.h>

#include "preview/gpu/compare_pass.hpp"
#include "preview/gpu/overlay_pass.hpp"

namespace tavik::preview::gpu {
namespace {

struct Flat {
    std::vector<std::uint8_t> bytes;
    Flat(std::uint32_t w, std::uint32_t h, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
        for (std::uint32_t i = 0; i < w * h; ++i) bytes.insert(bytes.end(), {b, g, r, a});
    }
};

TEST(ComparePass, SplitInsideTheVisiblePicture) {
    const Flat red(4, 4, 0, 0, 255, 255), blue(4, 4, 255, 0, 0, 255);
    const BgraView left{red.bytes.data(), 4, 4}, right{blue.bytes.data(), 4, 4};
    CompareUniforms u;
    // A pillarboxed view: the picture spans the middle half.
    u.offset_x = 0.25f;
    u.scale_x = 0.5f;
    u.inv_target_width = 1 / 200.0f;
    const Rgba white{1, 1, 1, 1};
    EXPECT_EQ(compare_fragment(u, left, right, 0.5f, 0.5f), white);  // the divider in the picture's middle
    EXPECT_EQ(compare_fragment(u, left, right, 0.45f, 0.5f).r, 1.0f);
    EXPECT_EQ(compare_fragment(u, left, right, 0.55f, 0.5f).b, 1.0f);
    EXPECT_EQ(compare_fragment(u, left, right, 0.1f, 0.5f), u.outside_color);
    for (const float split : {0.0f, 1.0f}) {
        u.split_x = split;
        for (float x = 0.26f; x < 0.75f; x += 0.01f) {
            const Rgba c = compare_fragment(u, left, right, x, 0.5f);
            EXPECT_NE(c, white) << split << " " << x;  // one side only, no divider
            EXPECT_EQ(c.b, split == 0 ? 1.0f : 0.0f);
        }
    }
}

TEST(OverlayPass, PlacementAndBlending) {
    EXPECT_FALSE(overlay_uniforms({1920, 1080}, {1920, 1080}, {0, 0, 0}, 0, 0));  // zoom 0: no pass
    const auto shifted = overlay_uniforms({1920, 1080}, {1920, 1080}, {1, 0, 0}, 0.1f, 0);
    ASSERT_TRUE(shifted);
    EXPECT_EQ(*shifted, (OverlayUniforms{0.1f, 0, 1, 1}));  // a tenth of the sequence width
    const auto boxed = overlay_uniforms({1920, 1080}, {1000, 1000}, {1, 0, 0}, 0, 0);
    ASSERT_TRUE(boxed);
    EXPECT_FLOAT_EQ(boxed->offset_y, 0.21875f);
    EXPECT_FLOAT_EQ(boxed->scale_y, 0.5625f);

    // Half-transparent premultiplied grey over opaque blue; transparent outside.
    const Flat layer(2, 2, 64, 64, 64, 128);
    std::vector<std::uint8_t> target = Flat(4, 2, 200, 0, 0, 255).bytes;
    draw_overlay({0, 0, 0.5f, 1}, {layer.bytes.data(), 2, 2}, {target.data(), 4, 2});
    EXPECT_EQ(target[0], 64 + 100);  // blue: 64 + 200 × (1 − 128/255), rounded
    EXPECT_EQ(target[2], 64);
    EXPECT_EQ(target[3], 255);
    EXPECT_EQ(std::vector<std::uint8_t>(target.begin() + 12, target.begin() + 16),
              (std::vector<std::uint8_t>{200, 0, 0, 255}));  // outside the layer: untouched
}

}  // namespace
}  // namespace tavik::preview::gpu
