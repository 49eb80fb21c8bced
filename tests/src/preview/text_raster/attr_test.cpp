#include "preview/text_raster/attr.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "preview/text_raster/run_delegate.hpp"
#include "preview/text_raster/typeset.hpp"
#include "src/preview/text_raster/fixture_fonts.hpp"

namespace tavik::preview::text_raster {
namespace {

using types::caption::CaptionKaraoke;
using types::caption::CaptionKaraokeMode;

class AttributedStrings : public ::testing::Test {
protected:
    void SetUp() override { testing::use_fixture_fonts(); }

    static TextRunSpec run(std::uint32_t start, std::uint32_t length, Rgba fill) {
        TextRunSpec r;
        r.font_family = "DejaVu Sans";
        r.font_size = 30;
        r.start_utf16 = start;
        r.length_utf16 = length;
        r.fill_color = fill;
        return r;
    }

    static std::shared_ptr<AttrString> build(const ActiveTextLayer& layer, std::string_view text,
                                             std::uint32_t offset) {
        auto built = build_attr_string_with_content(text, offset, layer, layer_font(layer), layer.fill_color);
        EXPECT_TRUE(built);
        return built ? *built : std::make_shared<AttrString>("");
    }
};

constexpr Rgba kRed{1, 0, 0, 1};
constexpr Rgba kBlue{0, 0, 1, 1};

TEST_F(AttributedStrings, RunsAreCutToTheSliceAndRememberTheirIndex) {
    ActiveTextLayer l;
    l.content = "hello\nworld";
    l.font_family = "DejaVu Sans";
    l.font_size = 30;
    l.runs = {run(0, 3, kRed), run(4, 4, kBlue), run(9, 1, kRed)};
    // The second paragraph starts at 6: the first run lies outside it, the
    // second is cut at its start.
    auto string = build(l, "world", 6);
    EXPECT_EQ(*string->foreground_at(0), kBlue);
    EXPECT_EQ(*string->foreground_at(1), kBlue);
    EXPECT_EQ(*string->foreground_at(2), l.fill_color);
    EXPECT_EQ(*string->foreground_at(3), kRed);
    EXPECT_EQ(string->run_boundary_at(0), 1);
    EXPECT_EQ(string->run_boundary_at(2), std::nullopt);
    EXPECT_EQ(string->run_boundary_at(3), 2);
    EXPECT_EQ(string->font_at(0)->size, 30);
}

TEST_F(AttributedStrings, StrokesKerningAndKaraokeColours) {
    ActiveTextLayer l;
    l.content = "abcdef";
    l.font_family = "DejaVu Sans";
    l.font_size = 30;
    l.letter_spacing = 1e-8f;
    l.stroke = TextStrokeSpec{kRed, 3, 3, 3, StrokePosition::Center};
    TextRunSpec plain = run(0, 1, kRed);
    plain.letter_spacing = 1e-8f;
    TextRunSpec outer = run(1, 1, kRed);
    outer.outline = TextStrokeSpec{kBlue, 4, 4, 4, StrokePosition::Outer};
    TextRunSpec inner = run(2, 1, kRed);
    inner.outline = TextStrokeSpec{kBlue, 6, 6, 6, StrokePosition::Inner};
    TextRunSpec waiting = inner;
    waiting.start_utf16 = 3;
    waiting.karaoke = CaptionKaraoke{CaptionKaraokeMode::Outline, 0, 3, 1, "#00ff00"};
    l.runs = {plain, outer, inner, waiting};
    auto string = build(l, l.content, 0);

    EXPECT_EQ(string->kerning_at(5), nullptr);  // 1e-8 is no spacing for the layer
    ASSERT_NE(string->kerning_at(0), nullptr);  // but a run always sets its own
    EXPECT_FLOAT_EQ(float(*string->kerning_at(0)), 1e-8f);
    // Percent of the font size, negative for fill and stroke.
    EXPECT_DOUBLE_EQ(string->stroke_at(5)->width_percent, -10);
    EXPECT_DOUBLE_EQ(string->stroke_at(0)->width_percent, 0);  // a run without outline clears it
    EXPECT_DOUBLE_EQ(string->stroke_at(1)->width_percent, 0);  // outer outlines are painted as paths
    EXPECT_DOUBLE_EQ(string->stroke_at(2)->width_percent, -20);
    EXPECT_EQ(string->stroke_at(2)->color, kBlue);
    EXPECT_DOUBLE_EQ(string->stroke_at(3)->width_percent, 0);  // the outline waits for its syllable
    EXPECT_EQ(*string->foreground_at(3), (Rgba{0, 1, 0, 1}));   // unsung colour
}

TEST_F(AttributedStrings, OverlayShowsOnlyTheSyllableInItsSungColour) {
    ActiveTextLayer l;
    l.content = "sing along";
    l.font_family = "DejaVu Sans";
    l.font_size = 30;
    TextRunSpec first = run(0, 5, kRed);
    first.karaoke = CaptionKaraoke{CaptionKaraokeMode::Sweep, 0.5f, 0, 5, "#0000ff"};
    first.outline = TextStrokeSpec{kBlue, 2, 2, 2, StrokePosition::Center};
    TextRunSpec second = run(5, 5, kBlue);
    second.karaoke = CaptionKaraoke{CaptionKaraokeMode::Sweep, 0, 5, 5, "#00ff00"};
    l.runs = {first, second};
    auto overlay = build_overlay_attr_string(l.content, 0, l, layer_font(l), l.fill_color, 0, 5);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(*(*overlay)->foreground_at(2), kRed);
    EXPECT_EQ((*overlay)->foreground_at(7)->alpha, 0);
    EXPECT_DOUBLE_EQ((*overlay)->stroke_at(2)->width_percent, 0);
}

TEST_F(AttributedStrings, DrawingsTakeTheirMeasuredBoxInTheLine) {
    ActiveTextLayer l;
    l.content = "a\uFFFCb";
    l.font_family = "DejaVu Sans";
    l.font_size = 30;
    l.frame_width = 384;
    l.frame_height = 288;
    TextRunSpec drawing = run(1, 1, kRed);
    drawing.ass_drawing = types::caption::CaptionAssDrawing{1, 0, 384, 288, "m 0 0 l 100 0 100 100 0 100"};
    drawing.play_res_x = 384;
    drawing.play_res_y = 288;
    l.runs = {drawing};
    auto string = build(l, l.content, 0);
    ASSERT_NE(string->delegate_at(1), nullptr);
    EXPECT_DOUBLE_EQ(string->delegate_at(1)->width, 100);
    EXPECT_DOUBLE_EQ(string->delegate_at(1)->ascent, 100);
    EXPECT_DOUBLE_EQ(*string->kerning_at(1), 0);
    const TextLine line = Typesetter(string).create_line(0, string->length());
    bool found = false;
    for (const GlyphRun& g : line.glyph_runs()) {
        if (g.range.start != 1) continue;
        found = true;
        EXPECT_NEAR(g.width, 100, 1e-3);
        EXPECT_NEAR(g.ascent, 100, 1e-3);
    }
    EXPECT_TRUE(found);
    EXPECT_GE(line.ascent, 100 - 1e-3);

    // Negative and NaN boxes count as nothing.
    auto box = drawing_run_delegate(-3, std::nan(""), 5);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->ascent, 0);
    EXPECT_EQ(box->descent, 0);
    EXPECT_EQ(box->width, 5);
}

}  // namespace
}  // namespace tavik::preview::text_raster
