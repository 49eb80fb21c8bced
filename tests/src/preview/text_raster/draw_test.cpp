#include "preview/text_raster/draw.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "preview/text_raster/attr.hpp"
#include "preview/text_raster/typeset.hpp"
#include "src/preview/text_raster/fixture_fonts.hpp"

namespace tavik::preview::text_raster {
namespace {

// Bounds of the pixels a predicate picks, rows from the top.
struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
};

template <class Pick>
Box pixels_where(const CaptionBitmap& b, Pick pick) {
    Box box;
    for (std::uint32_t y = 0; y < b.height; ++y) {
        for (std::uint32_t x = 0; x < b.width; ++x) {
            const std::uint8_t* p = &b.pixels[(std::size_t(y) * b.width + x) * 4];
            if (!pick(p[0], p[1], p[2], p[3])) continue;
            box.x0 = std::min(box.x0, int(x));
            box.y0 = std::min(box.y0, int(y));
            box.x1 = std::max(box.x1, int(x));
            box.y1 = std::max(box.y1, int(y));
        }
    }
    return box;
}

class TextPainting : public ::testing::Test {
protected:
    void SetUp() override { testing::use_fixture_fonts(); }

    static ActiveTextLayer layer(const std::string& content, float size = 40) {
        ActiveTextLayer out;
        out.content = content;
        out.font_family = "DejaVu Sans";
        out.font_size = size;
        return out;
    }
};

TEST_F(TextPainting, SingleLineMargins) {
    // The empty line: the base margin of 2 on every side around its height.
    ActiveTextLayer empty = layer("", 12);
    auto minimal = rasterize_to_bbox(empty, 1);
    ASSERT_TRUE(minimal);
    const auto string = build_attr_string_with_content("", 0, empty, layer_font(empty), empty.fill_color);
    const TextLine line = Typesetter(*string).create_line(0, 0);
    EXPECT_EQ(minimal->width, 4u);
    EXPECT_EQ(minimal->height, 4u + std::uint32_t(std::ceil(line.ascent + line.descent + line.leading)));
    EXPECT_FLOAT_EQ(minimal->anchor_x, minimal->width / 2.0f);
    EXPECT_FLOAT_EQ(minimal->anchor_y, minimal->height / 2.0f);

    const ActiveTextLayer plain = layer("Margins");
    auto base = rasterize_to_bbox(plain, 1);
    ASSERT_TRUE(base);
    struct Case {
        const char* name;
        ActiveTextLayer layer;
        double scale;
        int grow;  // extra pixels on each side
    };
    ActiveTextLayer shadowed = plain;
    shadowed.shadow = TextShadowSpec{{0, 0, 0, 1}, 3, -5, 2};  // 2 + max(3, 5)
    ActiveTextLayer stroked = shadowed;
    stroked.stroke = TextStrokeSpec{{1, 0, 0, 1}, 1.5f, 1.5f, 1.5f, StrokePosition::Center};  // ceil(7 + 1.5)
    ActiveTextLayer backed = plain;
    backed.background = TextBackgroundSpec{{0, 0, 1, 1}, 12, 0};
    ActiveTextLayer both = stroked;
    both.background = TextBackgroundSpec{{0, 0, 1, 1}, 4, 0};  // the shadow and stroke win
    const Case cases[] = {
        {"shadow", shadowed, 1, 7},
        {"shadow and stroke", stroked, 1, 9},
        {"background", backed, 1, 12},
        {"larger of the two", both, 1, 9},
        {"scale 2", plain, 2, 2},
        {"scale 0.5 keeps the base", plain, 0.5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bitmap = rasterize_to_bbox(c.layer, c.scale);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(int(bitmap->width) - int(base->width), 2 * c.grow);
        EXPECT_EQ(int(bitmap->height) - int(base->height), 2 * c.grow);
        EXPECT_EQ(bitmap->pixels.size(), std::size_t(bitmap->width) * bitmap->height * 4);
    }

    // Italic without runs gets the room of its slant; with runs it is not sheared.
    ActiveTextLayer italic = plain;
    italic.italic = true;
    const auto italic_string = build_attr_string_with_content(italic.content, 0, italic, layer_font(italic),
                                                              italic.fill_color);
    const TextLine italic_line = Typesetter(*italic_string).create_line(0, (*italic_string)->length());
    const auto slant = std::uint32_t(std::ceil(std::max(italic_line.ascent, italic_line.descent) * kItalicSlant) * 2);
    EXPECT_EQ(rasterize_to_bbox(italic, 1)->width, base->width + slant);
    ActiveTextLayer upright_runs = plain;
    TextRunSpec run;
    run.font_family = "DejaVu Sans";
    run.font_size = 40;
    run.length_utf16 = 7;
    upright_runs.runs.push_back(run);
    ActiveTextLayer italic_runs = upright_runs;
    italic_runs.italic = true;
    EXPECT_EQ(rasterize_to_bbox(italic_runs, 1)->width, rasterize_to_bbox(upright_runs, 1)->width);
}

TEST_F(TextPainting, BytesArePremultipliedBlueGreenRedAlpha) {
    ActiveTextLayer l = layer("x");
    l.background = TextBackgroundSpec{{1, 0.5f, 0, 0.5f}, 0, 0};
    l.fill_color = {0, 0, 0, 0};
    auto bitmap = rasterize_to_bbox(l, 1);
    ASSERT_TRUE(bitmap);
    const std::uint8_t* corner = bitmap->pixels.data();
    EXPECT_EQ(corner[0], 0);
    EXPECT_NEAR(corner[1], 64, 1);
    EXPECT_NEAR(corner[2], 128, 1);
    EXPECT_NEAR(corner[3], 128, 1);
}

TEST_F(TextPainting, ShadowOffsetsPointUp) {
    ActiveTextLayer l = layer("I", 60);
    l.fill_color = {1, 0, 0, 1};
    l.shadow = TextShadowSpec{{0, 0, 1, 1}, 0, 6, 0};
    auto bitmap = rasterize_to_bbox(l, 1);
    ASSERT_TRUE(bitmap);
    const Box red = pixels_where(*bitmap, [](int b, int, int r, int a) { return a > 200 && r > 200 && b < 50; });
    const Box blue = pixels_where(*bitmap, [](int b, int, int r, int a) { return a > 200 && b > 200 && r < 50; });
    ASSERT_FALSE(red.empty());
    ASSERT_FALSE(blue.empty());
    // A positive y moves the shadow up the image (rows towards the top).
    EXPECT_EQ(blue.y0, red.y0 - 6);
    EXPECT_EQ(blue.x0, red.x0);
}

TEST_F(TextPainting, OuterOutlinesStayOutsideTheGlyphs) {
    ActiveTextLayer l = layer("O", 80);
    l.fill_color = {1, 0, 0, 1};
    l.stroke = TextStrokeSpec{{0, 1, 0, 1}, 4, 4, 4, StrokePosition::Outer};
    auto bitmap = rasterize_to_bbox(l, 1);
    ASSERT_TRUE(bitmap);
    const Box green = pixels_where(*bitmap, [](int b, int g, int r, int a) { return a > 200 && g > 200 && r < 50 && b < 50; });
    const Box red = pixels_where(*bitmap, [](int, int g, int r, int a) { return a > 200 && r > 200 && g < 50; });
    ASSERT_FALSE(green.empty());
    ASSERT_FALSE(red.empty());
    EXPECT_NEAR(red.x0 - green.x0, 4, 1);
    EXPECT_NEAR(green.x1 - red.x1, 4, 1);
    // Nothing green lies on a red glyph pixel: the row through the glyph's
    // middle goes green, red, (hole), red, green.
    const std::uint32_t mid = std::uint32_t(red.y0 + red.y1) / 2;
    int changes = 0;
    int last = -1;
    for (std::uint32_t x = 0; x < bitmap->width; ++x) {
        const std::uint8_t* p = &bitmap->pixels[(std::size_t(mid) * bitmap->width + x) * 4];
        const int kind = p[3] < 128 ? 0 : p[1] > p[2] ? 1 : 2;
        if (kind != last) ++changes;
        last = kind;
    }
    EXPECT_GE(changes, 7);
}

TEST_F(TextPainting, OutlineKaraokeShowsTheOutlineOnceTheSyllableStarts) {
    ActiveTextLayer l = layer("O", 80);
    TextRunSpec run;
    run.font_family = "DejaVu Sans";
    run.font_size = 80;
    run.length_utf16 = 1;
    run.fill_color = {1, 0, 0, 1};
    run.outline = TextStrokeSpec{{0, 1, 0, 1}, 4, 4, 4, StrokePosition::Outer};
    run.karaoke = types::caption::CaptionKaraoke{types::caption::CaptionKaraokeMode::Outline, 0, 0, 1, "#ff0000"};
    l.runs.push_back(run);
    const auto green = [](int b, int g, int r, int a) { return a > 200 && g > 200 && r < 50 && b < 50; };
    auto waiting = rasterize_to_bbox(l, 1);
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(pixels_where(*waiting, green).empty());
    l.runs[0].karaoke->progress = 0.5f;
    auto started = rasterize_to_bbox(l, 1);
    ASSERT_TRUE(started);
    EXPECT_FALSE(pixels_where(*started, green).empty());
    // A centre outline of a run is a stroke on the glyph edge, from the
    // string's stroke style.
    l.runs[0].outline->position = StrokePosition::Center;
    auto centred = rasterize_to_bbox(l, 1);
    ASSERT_TRUE(centred);
    EXPECT_FALSE(pixels_where(*centred, green).empty());
}

TEST_F(TextPainting, CaptionBlocksSitInTheirBoxByAnchor) {
    ActiveTextLayer l = layer("Low");
    l.caption_layout = true;
    l.box_height = 200;
    l.wrap_width = 400;
    l.anchor_y = 1;
    auto bottom = rasterize_wrapped(l, false, 0, 1);
    l.anchor_y = 0;
    auto top = rasterize_wrapped(l, false, 0, 1);
    ASSERT_TRUE(bottom && top);
    EXPECT_EQ(bottom->height, 200u + 2 * 2);
    const auto ink = [](int, int, int, int a) { return a > 128; };
    const Box low = pixels_where(*bottom, ink);
    const Box high = pixels_where(*top, ink);
    EXPECT_GT(low.y1, 150);
    EXPECT_LT(high.y0, 20);
}

TEST_F(TextPainting, KaraokeSweepsMeasureAlongAllTheirLines) {
    // One syllable over two lines at half progress: its first line is wider
    // than half of it, so only that line shows sung (red) glyphs.
    ActiveTextLayer l = layer("aaaaaaaa bb", 30);
    l.wrap_width = 160;
    TextRunSpec run;
    run.font_family = "DejaVu Sans";
    run.font_size = 30;
    run.start_utf16 = 0;
    run.length_utf16 = 11;
    run.fill_color = {1, 0, 0, 1};
    run.karaoke = types::caption::CaptionKaraoke{types::caption::CaptionKaraokeMode::Sweep, 0.5f, 0, 11, "#0000ff"};
    l.runs.push_back(run);
    auto bitmap = rasterize_wrapped(l, false, 0, 1);
    ASSERT_TRUE(bitmap);
    const Box red = pixels_where(*bitmap, [](int b, int, int r, int a) { return a > 200 && r > 200 && b < 60; });
    const Box blue = pixels_where(*bitmap, [](int b, int, int r, int a) { return a > 200 && b > 200 && r < 60; });
    ASSERT_FALSE(red.empty());
    ASSERT_FALSE(blue.empty());
    EXPECT_LT(red.y1, int(bitmap->height) / 2);  // sung glyphs on the first line only
    EXPECT_GT(blue.y1, int(bitmap->height) / 2);  // the second line still unsung
    EXPECT_GT(blue.x1, red.x1);                   // and the first line's end too
}

TEST_F(TextPainting, HugeLayersAreRefusedNotAllocated) {
    struct Case {
        const char* name;
        ActiveTextLayer layer;
        const char* message;
    };
    ActiveTextLayer padded = layer("pad");
    padded.background = TextBackgroundSpec{{0, 0, 0, 1}, 1e9f, 0};
    ActiveTextLayer nan_shadow = layer("nan");
    nan_shadow.shadow = TextShadowSpec{{0, 0, 0, 1}, 0, 0, std::nanf("")};
    ActiveTextLayer area = layer("area");
    area.background = TextBackgroundSpec{{0, 0, 0, 1}, 12000, 0};
    ActiveTextLayer font = layer("font", 5e4f);
    const Case cases[] = {
        {"padding", padded, "text rasterization failed: text width "},
        {"area", area, "text rasterization failed: text area "},
        {"font", font, "text rasterization failed: text height 50000px exceeds 32768px"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto single = rasterize_to_bbox(c.layer, 1);
        ASSERT_FALSE(single);
        const std::string shown = single.error().to_string();
        EXPECT_TRUE(shown.starts_with(c.message)) << shown;
        EXPECT_TRUE(shown.ends_with(std::string(c.name) == "area" ? "px exceeds 536870912px" : "px exceeds 32768px"))
            << shown;
        EXPECT_FALSE(rasterize_wrapped(c.layer, true, 1e12, 1));
    }
    // NaN sizes are refused too, never turned into integers.
    EXPECT_FALSE(rasterize_to_bbox(nan_shadow, 1));
    ActiveTextLayer wide = layer("wide");
    EXPECT_FALSE(rasterize_wrapped(wide, true, 1e12, 1));
}

}  // namespace
}  // namespace tavik::preview::text_raster
