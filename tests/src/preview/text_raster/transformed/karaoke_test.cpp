#include "preview/text_raster/transformed/karaoke.hpp"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>

#include "preview/text_raster/draw.hpp"

#include "preview/text_raster/transformed/rasterize_2d.hpp"
#include "src/preview/text_raster/fixture_fonts.hpp"

namespace tavik::preview::text_raster::karaoke {
namespace {

using types::caption::CaptionKaraoke;
using types::caption::CaptionKaraokeMode;

class KaraokeTest : public ::testing::Test {
protected:
    void SetUp() override { testing::use_fixture_fonts(); }

    static ActiveTextLayer caption(const std::string& content, const char* family = "DejaVu Sans Mono") {
        ActiveTextLayer l;
        l.content = content;
        l.font_family = family;
        l.font_size = 40;
        l.transformed = true;
        l.fill_color = {1, 0, 0, 1};
        return l;
    }

    static TextRunSpec sweep(std::uint32_t start, std::uint32_t length, float progress, const char* family) {
        TextRunSpec r;
        r.font_family = family;
        r.font_size = 40;
        r.start_utf16 = start;
        r.length_utf16 = length;
        r.fill_color = {1, 0, 0, 1};
        r.karaoke = CaptionKaraoke{CaptionKaraokeMode::Sweep, progress, start, length, "#0000ff"};
        return r;
    }
};

TEST_F(KaraokeTest, SweepRunsOnAcrossLines) {
    // "aaaaaa bbbb" broken after the space: the word is all of it.
    ActiveTextLayer l = caption("aaaaaa bbbb");
    l.runs = {sweep(0, 11, 0.5f, "DejaVu Sans Mono")};
    auto layout = build_layout(l, true, false, 200, 1.0);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->lines.size(), 2u);
    // Caret offsets take paragraph indices: the second line is [7, 11).
    const auto& second_line = *layout->lines[1].line;
    const double w1 = layout->lines[0].line->offset_for_string_index(7);
    const double w2 = second_line.offset_for_string_index(11) - second_line.offset_for_string_index(7);
    ASSERT_GT(w1, w2);
    struct Case {
        float progress;
        double first;   // swept width on each line; 0: none
        double second;
    };
    const double total = w1 + w2;
    const Case cases[] = {
        {0.3f, total * 0.3, 0},
        {0.5f, total * 0.5, 0},
        {0.8f, w1, total * 0.8 - w1},
    };
    for (const Case& c : cases) {
        l.runs[0].karaoke->progress = c.progress;
        auto words = collect_sweep_words(l, *layout);
        ASSERT_EQ(words.size(), 1u);
        EXPECT_NEAR(words[0].total_width, total, 1e-9);
        const auto first = visible_fragment(layout->lines[0], words[0]);
        const auto second = visible_fragment(layout->lines[1], words[0]);
        ASSERT_TRUE(first) << c.progress;
        EXPECT_DOUBLE_EQ(first->start_x, 0);
        EXPECT_NEAR(first->width, c.first, 1e-4) << c.progress;
        if (c.second == 0) {
            EXPECT_FALSE(second) << c.progress;
        } else {
            ASSERT_TRUE(second);
            EXPECT_NEAR(second->width, c.second, 1e-4);
        }
        EXPECT_NEAR(words[0].consumed_width, total, 1e-9);  // both lines advanced it
    }
}

TEST_F(KaraokeTest, OnlyPartlySungDistinctSweepWordsCount) {
    ActiveTextLayer l = caption("abcdef");
    TextRunSpec a = sweep(0, 3, 0.5f, "DejaVu Sans Mono");
    TextRunSpec same_word = a;  // a style change inside the syllable
    same_word.start_utf16 = 2;
    same_word.length_utf16 = 1;
    TextRunSpec sung = sweep(3, 1, 1.0f, "DejaVu Sans Mono");
    TextRunSpec waiting = sweep(4, 1, 0.0f, "DejaVu Sans Mono");
    TextRunSpec step = sweep(5, 1, 0.5f, "DejaVu Sans Mono");
    step.karaoke->mode = CaptionKaraokeMode::Step;
    l.runs = {a, same_word, sung, waiting, step};
    auto layout = build_layout(l, false, false, 0, 1.0);
    ASSERT_TRUE(layout);
    const auto words = collect_sweep_words(l, *layout);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].word_start, 0u);
    EXPECT_EQ(words[0].word_length, 3u);
}

TEST_F(KaraokeTest, RightToLeftWordSweepsFromItsRightEdge) {
    ActiveTextLayer l = caption("\u05E9\u05DC\u05D5\u05DD", "DejaVu Sans");
    l.runs = {sweep(0, 4, 0.25f, "DejaVu Sans")};
    auto layout = build_layout(l, false, false, 0, 1.0);
    ASSERT_TRUE(layout);
    auto words = collect_sweep_words(l, *layout);
    ASSERT_EQ(words.size(), 1u);
    const auto fragment = visible_fragment(layout->lines[0], words[0]);
    ASSERT_TRUE(fragment);
    EXPECT_NEAR(fragment->width, words[0].total_width * 0.25, 1e-6);
    EXPECT_NEAR(fragment->start_x + fragment->width, layout->lines[0].width, 0.5);
}

TEST_F(KaraokeTest, SweptPartIsPaintedInTheSungColour) {
    ActiveTextLayer l = caption("WWWW");
    l.runs = {sweep(0, 4, 0.5f, "DejaVu Sans Mono")};
    l.anchor_x = 0;
    auto b = transformed::rasterize_2d(l, 1.0f);
    ASSERT_TRUE(b) << b.error();
    // Columns with red ink (sung) and blue ink (waiting), split at the middle of the text.
    int red_left = 0, red_right = 0, blue_left = 0, blue_right = 0;
    const double middle = b->anchor_x + 2 * 0.6020508 * 40;
    for (std::uint32_t y = 0; y < b->height; ++y) {
        for (std::uint32_t x = 0; x < b->width; ++x) {
            const std::uint8_t* p = &b->pixels[(std::size_t(y) * b->width + x) * 4];
            if (p[3] < 200) continue;
            const double cx = x + 0.5;
            if (std::abs(cx - middle) < 2) continue;  // the swept edge itself
            const bool left = cx < middle;
            if (p[2] > 200 && p[0] < 50) ++(left ? red_left : red_right);
            if (p[0] > 200 && p[2] < 50) ++(left ? blue_left : blue_right);
        }
    }
    EXPECT_GT(red_left, 100);
    EXPECT_EQ(red_right, 0);
    EXPECT_GT(blue_right, 100);
    EXPECT_EQ(blue_left, 0);
}

TEST_F(KaraokeTest, ShearedClipFollowsTheRunsShear) {
    RunPaintStyle style;
    style.scale_x = 2;
    style.scale_y = 1;
    style.shear_x = 0.5f;
    std::vector<std::uint8_t> buffer(40 * 20 * 4, 0);
    auto context = make_bitmap_context(buffer.data(), 40, 20);
    ASSERT_TRUE(context);
    cairo_t* cr = context->get();
    clip_sheared_rect(cr, 0, 0, 10, 10, style, 0, 0);
    double x0, y0, x1, y1;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    // kx = 2 × 0.5 / 1: the top edge moves 10 to the right.
    EXPECT_DOUBLE_EQ(x0, 0);
    EXPECT_DOUBLE_EQ(x1, 20);
    EXPECT_DOUBLE_EQ(y1, 10);
}

}  // namespace
}  // namespace tavik::preview::text_raster::karaoke
