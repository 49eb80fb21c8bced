// The arithmetic of title pages: page sizes, atlas layout, measured boxes
// and cutting a box out of a painted frame.

#include "html_engine/title_pages.hpp"

#include <gtest/gtest.h>

#include "tavik-html-engine/frame.hpp"

namespace tavik::html_engine::titles {
namespace {

TEST(TitlePageSide, PowersOfTwoFrom256To8192) {
    const std::pair<std::uint32_t, std::optional<std::uint32_t>> cases[] = {
        {0, 256}, {1, 256}, {256, 256}, {257, 512}, {300, 512}, {1024, 1024}, {4097, 8192}, {8192, 8192},
        {8193, std::nullopt},
    };
    for (const auto& [side, page] : cases) EXPECT_EQ(page_side(side), page) << side;
}

TEST(TitleAtlasLayout, CellsPerAtlasAndOversizedCells) {
    const auto wide = atlas_layout(1000, 300);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->columns, 4u);
    EXPECT_EQ(wide->rows, 13u);
    EXPECT_EQ(wide->per_atlas, 52u);  // 120 frames: three paints of 52, 52, 16
    EXPECT_EQ(atlas_layout(4096, 4096)->per_atlas, 1u);
    EXPECT_FALSE(atlas_layout(4097, 10));
    EXPECT_FALSE(atlas_layout(10, 4097));
}

TEST(TitleRasterBox, ObjectOrArrayWithAllFourValues) {
    const auto object = parse_box(R"({"width":10.5,"height":3,"anchorX":1,"anchorY":2})");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->width, 10.5);
    EXPECT_EQ(object->anchor_y, 2.0f);
    const auto array = parse_box("[0.2,3,1,2]");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->width, 0.2);
    for (const char* bad : {R"({"width":1,"height":3,"anchorX":1})", "[1,2,3]", R"({"width":"1","height":3,"anchorX":1,"anchorY":2})",
                            "null", "{"}) {
        EXPECT_FALSE(parse_box(bad)) << bad;
    }
    const auto list = parse_boxes("[[1,2,3,4],{\"width\":5,\"height\":6,\"anchorX\":7,\"anchorY\":8}]");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].height, 6);
    EXPECT_FALSE(parse_boxes("[[1,2,3,4],[1]]"));
}

TEST(TitleRegionRgba, CutsStraightColourAndStopsAtTheFrameEdge) {
    // 4 × 3 frame; pixel (x, y) premultiplied BGRA with alpha 128 and blue x·10.
    Frame frame{std::vector<std::uint8_t>(4 * 3 * 4), 0, 4, 3};
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            std::uint8_t* p = frame.pixels.data() + (y * 4 + x) * 4;
            p[0] = std::uint8_t(x * 10);
            p[1] = std::uint8_t(y * 10);
            p[2] = 64;
            p[3] = 128;
        }
    }
    const auto inside = region_rgba(frame, 1, 1, 2, 2);
    ASSERT_EQ(inside.size(), 2u * 2 * 4);
    // (1, 1): red 64·255/128 = 127, green 10·255/128 = 19, blue 10·255/128 = 19.
    EXPECT_EQ(std::vector<std::uint8_t>(inside.begin(), inside.begin() + 4), (std::vector<std::uint8_t>{127, 19, 19, 128}));
    EXPECT_EQ(region_rgba(frame, 3, 2, 5, 5).size(), 4u);  // one pixel left inside
    EXPECT_TRUE(region_rgba(frame, 0, 3, 2, 2).empty());
    EXPECT_TRUE(region_rgba(frame, 4, 0, 2, 2).empty());
}

}  // namespace
}  // namespace tavik::html_engine::titles
