#include "types/caption/projection/margin_layout.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/caption/cue.hpp"
#include "types/caption/style.hpp"

namespace tavik::types::caption::projection::margin_layout {
namespace {

using clip::TextAlign;
using A = AssAlignment;

TEST(MarginLayoutTest, AlignmentTableWithoutStyleOrMargins) {
    struct Row {
        A alignment;
        double x, y;
        TextAlign align;
        float anchor;
    };
    const std::vector<Row> table = {
        {A::BottomLeft, 10, 85, TextAlign::Left, 1.0f},    {A::BottomCenter, 50, 85, TextAlign::Center, 1.0f},
        {A::BottomRight, 90, 85, TextAlign::Right, 1.0f},  {A::MiddleLeft, 10, 50, TextAlign::Left, 0.5f},
        {A::MiddleCenter, 50, 50, TextAlign::Center, 0.5f}, {A::MiddleRight, 90, 50, TextAlign::Right, 0.5f},
        {A::TopLeft, 10, 10, TextAlign::Left, 0.0f},       {A::TopCenter, 50, 10, TextAlign::Center, 0.0f},
        {A::TopRight, 90, 10, TextAlign::Right, 0.0f},
    };
    const CaptionCue cue = CaptionCue::create({0, 1}, {1, 1}, "x");
    for (const Row& r : table) {
        EXPECT_EQ(layout_for(r.alignment, cue, nullptr, true, true, 384, 288), (MarginLayout{r.x, r.y, r.align}))
            << debug_name(r.alignment);
        EXPECT_EQ(vertical_anchor(r.alignment), r.anchor) << debug_name(r.alignment);
    }
}

struct Margins {
    std::optional<std::int32_t> l, r, v;
    std::optional<double> l_exact, v_exact;
};

struct Case {
    std::string name;
    A alignment;
    Margins cue;
    std::optional<std::int32_t> style_l, style_r, style_v;  // no style when all absent
    bool cue_pixels;
    bool style_pixels;
    double x, y;
};

TEST(MarginLayoutTest, CueMarginsBeforeStyleMargins) {
    const std::vector<Case> cases = {
        {"style left margin, left column", A::BottomLeft, {}, 5, 7, 20, false, false, 5, 80},
        {"style right margin, right column", A::TopRight, {}, 5, 7, 20, false, false, 93, 20},
        {"centre column and middle row keep defaults", A::MiddleCenter, {}, 5, 7, 20, false, false, 50, 50},
        {"style margins in script pixels", A::TopLeft, {}, 96, 0, 72, false, true, 25, 25},
        {"cue left margin wins", A::BottomRight, {.l = 30}, 5, 7, 20, false, false, 30, 80},
        {"cue right margin without left", A::BottomLeft, {.r = 30}, 5, 7, 20, false, false, 70, 80},
        {"cue vertical margin counts from the bottom on top lines", A::TopCenter, {.v = 20}, 5, 7, 20, false,
         false, 50, 80},
        {"cue margins in script pixels", A::BottomCenter, {.l = 96, .v = 144}, std::nullopt, std::nullopt,
         std::nullopt, true, false, 25, 50},
        {"cue margins without a style", A::MiddleLeft, {.r = 10}, std::nullopt, std::nullopt, std::nullopt,
         false, false, 90, 50},
        {"exact margin within a half", A::BottomLeft, {.l = 10, .l_exact = 10.4}, 1, 1, 1, false, false, 10.4,
         99},
        {"exact margin beyond a half", A::BottomLeft, {.l = 10, .l_exact = 10.6}, 1, 1, 1, false, false, 10, 99},
        {"exact vertical margin", A::BottomLeft, {.v = 10, .v_exact = 9.5}, 1, 1, 1, false, false, 1, 90.5},
        {"exact margin without its whole one is ignored", A::BottomLeft, {.l_exact = 40}, 1, 1, 1, false, false,
         1, 99},
        {"clamped high", A::BottomLeft, {.l = 150}, 5, 7, -30, false, false, 100, 100},
        {"clamped low", A::TopRight, {.r = 150}, 5, 7, -30, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        CaptionCue cue = CaptionCue::create({0, 1}, {1, 1}, "x");
        cue.margin_l = c.cue.l;
        cue.margin_r = c.cue.r;
        cue.margin_v = c.cue.v;
        cue.margin_l_exact = c.cue.l_exact;
        cue.margin_v_exact = c.cue.v_exact;
        std::optional<CaptionStyle> style;
        if (c.style_l || c.style_r || c.style_v) {
            style = default_caption("s");
            style->margin_l = c.style_l.value_or(0);
            style->margin_r = c.style_r.value_or(0);
            style->margin_v = c.style_v.value_or(0);
        }
        const MarginLayout got =
            layout_for(c.alignment, cue, style ? &*style : nullptr, c.cue_pixels, c.style_pixels, 384, 288);
        EXPECT_DOUBLE_EQ(got.x, c.x) << c.name;
        EXPECT_DOUBLE_EQ(got.y, c.y) << c.name;
        EXPECT_EQ(got.text_align, default_layout(c.alignment).text_align) << c.name;
    }
}

}  // namespace
}  // namespace tavik::types::caption::projection::margin_layout
