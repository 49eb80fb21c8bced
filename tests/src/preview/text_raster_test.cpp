#include <gtest/gtest.h>

#include "preview/text_layer.hpp"
#include "preview/text_raster/draw.hpp"
#include "preview/text_raster/transformed/perspective_raster.hpp"
#include "preview/text_raster/transformed/rasterize_2d.hpp"
#include "src/preview/text_raster/fixture_fonts.hpp"

namespace tavik::preview {
namespace {

using Painter = std::expected<CaptionBitmap, MetalPreviewError> (*)(const ActiveTextLayer&);

class EntryPointTest : public ::testing::Test {
protected:
    void SetUp() override { text_raster::testing::use_fixture_fonts(); }
};

TEST_F(EntryPointTest, EachLayerGoesToItsPainter) {
    struct Case {
        const char* what;
        void (*edit)(ActiveTextLayer&);
        Painter painter;
    };
    const auto run = [](float rx, float ry) {
        TextRunSpec r;
        r.font_family = "DejaVu Sans";
        r.font_size = 24;
        r.length_utf16 = 5;
        r.rotation_x = rx;
        r.rotation_y = ry;
        r.angle = 20;
        return r;
    };
    static const TextRunSpec flat_run = run(0, 0);
    static const TextRunSpec turned_run = run(0, 25);
    const Case cases[] = {
        {"single line, wrap width 0", [](ActiveTextLayer& l) { l.wrap_width = 0; },
         [](const ActiveTextLayer& l) { return text_raster::rasterize_to_bbox(l, 1.0); }},
        {"box width", [](ActiveTextLayer& l) { l.box_width = 80; },
         [](const ActiveTextLayer& l) { return text_raster::rasterize_wrapped(l, true, 80, 1.0); }},
        {"wrap width", [](ActiveTextLayer& l) { l.wrap_width = 80; },
         [](const ActiveTextLayer& l) { return text_raster::rasterize_wrapped(l, false, 80, 1.0); }},
        {"line feed", [](ActiveTextLayer& l) { l.content = "Hel\nlo"; },
         [](const ActiveTextLayer& l) { return text_raster::rasterize_wrapped(l, false, 0, 1.0); }},
        {"transformed, z only", [](ActiveTextLayer& l) { l.transformed = true; l.angle = 30; l.runs = {flat_run}; },
         [](const ActiveTextLayer& l) { return text_raster::transformed::rasterize_2d(l, 1.0f); }},
        {"transformed, turned", [](ActiveTextLayer& l) { l.transformed = true; l.runs = {flat_run, turned_run}; },
         [](const ActiveTextLayer& l) { return text_raster::transformed::perspective_raster::rasterize(l, 1.0f); }},
    };
    for (const Case& c : cases) {
        ActiveTextLayer l;
        l.content = "Hello";
        l.font_family = "DejaVu Sans";
        l.font_size = 24;
        l.frame_width = 640;
        l.frame_height = 360;
        l.center_x = 320;
        l.center_y = 180;
        c.edit(l);
        auto ours = rasterize_caption_bitmap(l, 1.0f);
        auto direct = c.painter(l);
        ASSERT_TRUE(ours && direct) << c.what;
        EXPECT_EQ(*ours, *direct) << c.what;
    }
}

}  // namespace
}  // namespace tavik::preview
