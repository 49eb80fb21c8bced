#include "preview/text_raster/transformed/geometry.hpp"

#include <gtest/gtest.h>

#include "preview/text_raster/transformed/paint.hpp"
#include "src/preview/text_raster/fixture_fonts.hpp"

namespace tavik::preview::text_raster {
namespace {

using types::caption::CaptionKaraoke;
using types::caption::CaptionKaraokeMode;

class RunGeometryTest : public ::testing::Test {
protected:
    void SetUp() override { testing::use_fixture_fonts(); }

    static TextRunSpec run(std::uint32_t start, std::uint32_t length) {
        TextRunSpec r;
        r.font_family = "DejaVu Sans";
        r.font_size = 30;
        r.start_utf16 = start;
        r.length_utf16 = length;
        return r;
    }

    static ActiveTextLayer caption(const std::string& content) {
        ActiveTextLayer l;
        l.content = content;
        l.font_family = "DejaVu Sans";
        l.font_size = 30;
        l.transformed = true;
        return l;
    }

    static std::vector<RunGeometry> placed(const ActiveTextLayer& layer, const WrappedLayout& layout) {
        std::vector<RunGeometry> out;
        visit_lines(layer, layout, layout.height, [&](const LineLayout& line, double x, double baseline) {
            visit_line_runs(layer, line, *line.line, [&](const RunGeometry& g) { out.push_back(g); }, x, baseline);
        });
        return out;
    }
};

TEST_F(RunGeometryTest, StyleOfACharacter) {
    ActiveTextLayer l = caption("abcdef");
    l.angle = 12;
    l.scale_x = 150;
    l.fill_color = {0, 1, 0, 1};
    l.stroke = TextStrokeSpec{{1, 1, 1, 1}, 2, 2, 2, StrokePosition::Outer};
    TextRunSpec sung = run(0, 2);
    sung.fill_color = {1, 0, 0, 1};
    sung.outline = TextStrokeSpec{{0, 0, 0, 1}, 3, 3, 3, StrokePosition::Outer};
    sung.karaoke = CaptionKaraoke{CaptionKaraokeMode::Sweep, 0.5f, 0, 2, "#0000ff"};
    TextRunSpec done = sung;
    done.start_utf16 = 2;
    done.karaoke->progress = 1;
    TextRunSpec waiting = sung;
    waiting.start_utf16 = 4;
    waiting.length_utf16 = 1;
    waiting.karaoke = CaptionKaraoke{CaptionKaraokeMode::Outline, 0, 4, 1, "not a colour"};
    l.runs = {sung, done, waiting};

    const RunPaintStyle outside = run_paint_style(l, 5);
    EXPECT_FLOAT_EQ(outside.rotation_z, 12);
    EXPECT_FLOAT_EQ(outside.scale_x, 1.5f);
    EXPECT_EQ(outside.fill_color, (Rgba{0, 1, 0, 1}));
    EXPECT_EQ(outside.outline, l.stroke);

    EXPECT_EQ(run_paint_style(l, 1).fill_color, (Rgba{0, 0, 1, 1}));  // the unsung colour
    EXPECT_EQ(run_paint_style(l, 3).fill_color, (Rgba{1, 0, 0, 1}));  // sung
    const RunPaintStyle before = run_paint_style(l, 4);
    EXPECT_EQ(before.fill_color, (Rgba{1, 1, 1, 1}));  // a colour that does not parse is white
    EXPECT_FALSE(before.outline);                      // shown once the syllable starts
    l.runs[2].karaoke->progress = 0.1f;
    EXPECT_TRUE(run_paint_style(l, 4).outline);
    EXPECT_FLOAT_EQ(run_paint_style(l, 0).rotation_z, 0);  // a run's own angle
}

TEST_F(RunGeometryTest, LaterRunsStartWhereTheShearedBaselineEnded) {
    ActiveTextLayer l = caption("aaaa bbbb");
    TextRunSpec first = run(0, 5);
    first.shear_y = 0.2f;
    TextRunSpec second = run(5, 4);
    second.shear_y = 0.5f;
    second.fill_color = {1, 0, 0, 1};
    l.runs = {first, second};
    auto layout = build_layout(l, false, false, 0, 1);
    ASSERT_TRUE(layout);
    const auto runs = placed(l, *layout);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NEAR(runs[0].vertical_shear_offset, 0, 1e-9);
    const double left = runs[1].x - runs[1].line_x_offset;
    EXPECT_NEAR(left, runs[0].width, 1e-6);
    // The second run's sheared baseline at its left edge meets the first's end.
    EXPECT_NEAR(runs[1].vertical_shear_offset + left * 0.5, runs[0].width * 0.2, 1e-6);
    EXPECT_EQ(runs[1].utf16_index, 5u);
    EXPECT_NEAR(runs[0].baseline, layout->height - layout->lines[0].ascent, 1e-9);
    EXPECT_NEAR(runs[0].height, layout->lines[0].ascent + layout->lines[0].descent, 1.0);
}

TEST_F(RunGeometryTest, LinesAreAlignedAndIndexedFromTheirParagraph) {
    ActiveTextLayer l = caption("wide line\nab");
    l.align = LineAlign::Right;
    auto layout = build_layout(l, false, false, 0, 1);
    ASSERT_TRUE(layout);
    const auto runs = placed(l, *layout);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NEAR(runs[1].line_x_offset, layout->width - layout->lines[1].width, 1e-9);
    EXPECT_EQ(runs[1].utf16_index, 10u);
    EXPECT_LT(runs[1].baseline, runs[0].baseline);
}

TEST_F(RunGeometryTest, DirectPaintingOfOutlinesAndDecorations) {
    struct Case {
        const char* name;
        StrokePosition position;
        bool underline;
        bool outline_pixels;
    } cases[] = {
        {"outer outline", StrokePosition::Outer, false, true},
        {"centre outlines are not painted here", StrokePosition::Center, false, false},
        {"underline", StrokePosition::Inner, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ActiveTextLayer l = caption("O");
        TextRunSpec r = run(0, 1);
        r.font_size = 60;
        r.fill_color = {1, 0, 0, 1};
        r.underline = c.underline;
        r.outline = TextStrokeSpec{{0, 1, 0, 1}, 3, 3, 3, c.position};
        l.runs = {r};
        auto layout = build_layout(l, false, false, 0, 1);
        ASSERT_TRUE(layout);
        const std::uint32_t w = std::uint32_t(layout->width) + 20, h = std::uint32_t(layout->height) + 20;
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4, 0);
        auto context = make_bitmap_context(pixels.data(), w, h);
        ASSERT_TRUE(context);
        ASSERT_TRUE(paint::draw_runs(*context, w, h, l, *layout, layout->height + 10, 0, 0));
        context->finish();
        int green = 0, red = 0, bottom_red = 0;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t* p = &pixels[(std::size_t(y) * w + x) * 4];
                if (p[3] > 200 && p[1] > 200 && p[2] < 60) ++green;
                if (p[3] > 200 && p[2] > 200 && p[1] < 60) {
                    ++red;
                    bottom_red = std::max(bottom_red, int(y));
                }
            }
        }
        EXPECT_GT(red, 0);
        EXPECT_EQ(green > 0, c.outline_pixels);
        if (c.underline) {
            // The underline lies at the bottom of the run's box, below the glyph.
            EXPECT_GT(bottom_red, int(10 + layout->lines[0].ascent + 2));
        }
    }
    EXPECT_DOUBLE_EQ(paint::underline_thickness(10), 1);
    EXPECT_DOUBLE_EQ(paint::underline_thickness(40), 2.2);
}

}  // namespace
}  // namespace tavik::preview::text_raster
