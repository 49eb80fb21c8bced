#include "preview/text_raster/png.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "preview/text_layer.hpp"
#include "src/preview/text_raster/fixture_fonts.hpp"

namespace tavik::preview::text_raster::png {
namespace {

TEST(Unpremultiply, PixelsTable) {
    struct Case {
        std::array<std::uint8_t, 4> bgra;
        std::array<std::uint8_t, 4> rgba;
    };
    const Case cases[] = {
        {{0, 0, 255, 255}, {255, 0, 0, 255}},
        {{64, 64, 64, 128}, {128, 128, 128, 128}},  // (64 × 255 + 64) / 128
        {{10, 20, 30, 0}, {0, 0, 0, 0}},            // no alpha: nothing
        {{200, 1, 0, 100}, {0, 3, 255, 100}},       // an impossible premultiplied value clamps
        {{1, 0, 0, 1}, {0, 0, 255, 1}},
        {{0, 1, 2, 3}, {170, 85, 0, 3}},            // (2 × 255 + 1) / 3 = 170
    };
    for (const Case& c : cases) {
        const auto out = unpremultiply_bgra(c.bgra);
        EXPECT_EQ(out, std::vector<std::uint8_t>(c.rgba.begin(), c.rgba.end()))
            << int(c.bgra[0]) << " " << int(c.bgra[3]);
    }
    EXPECT_TRUE(unpremultiply_bgra({}).empty());
}

TEST(TextRgbaRaster, SameSizeAndAnchorInStraightColour) {
    testing::use_fixture_fonts();
    ActiveTextLayer l;
    l.content = "Hi";
    l.font_family = "DejaVu Sans";
    l.font_size = 30;
    l.fill_color = {0, 0.5f, 1, 0.5f};
    auto premultiplied = rasterize_caption_bitmap(l, 1.0f);
    auto straight = text_rgba_raster(l);
    ASSERT_TRUE(premultiplied && straight);
    EXPECT_EQ(straight->width, premultiplied->width);
    EXPECT_EQ(straight->height, premultiplied->height);
    EXPECT_EQ(straight->anchor_x, premultiplied->anchor_x);
    EXPECT_EQ(straight->pixels, unpremultiply_bgra(premultiplied->pixels));

    l.font_size = NAN;
    auto refused = text_rgba_raster(l);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), rasterize_caption_bitmap(l, 1.0f).error());
}

}  // namespace
}  // namespace tavik::preview::text_raster::png
