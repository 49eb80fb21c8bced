#include "types/caption/render_style.hpp"

#include <gtest/gtest.h>

#include "types/caption/style.hpp"
#include "types/caption/style_override.hpp"

namespace tavik::types::caption {
namespace {

TEST(CaptionRenderStyle, DefaultWhenNoStyleIsAvailable) {
    const CaptionRenderStyle s = resolve_caption_render_style(nullptr, nullptr);
    EXPECT_EQ(s.font_family, "system-ui");
    EXPECT_EQ(s.font_size, 48U);
    EXPECT_EQ(s.primary_color, "#FFFFFFFF");
    EXPECT_EQ(s.secondary_color, "#FFFFFFFF");
    EXPECT_EQ(s.outline_color, "#FF000000");
    EXPECT_EQ(s.back_color, "#80000000");
    EXPECT_FALSE(s.bold || s.italic || s.underline || s.strikeout);
    EXPECT_EQ(s.scale_x, 100.0F);
    EXPECT_EQ(s.scale_y, 100.0F);
    EXPECT_EQ(s.spacing, 0.0F);
    EXPECT_EQ(s.angle, 0.0F);
    EXPECT_EQ(s.border_style, BorderStyle::OutlineDropShadow);
    EXPECT_EQ(s.outline, 0.0F);
    EXPECT_EQ(s.shadow, 0.0F);
    EXPECT_EQ(s.alignment, AssAlignment::BottomCenter);
    EXPECT_EQ(s.margin_l, 0);
    EXPECT_EQ(s.margin_r, 0);
    EXPECT_EQ(s.margin_v, 0);
    EXPECT_TRUE(s.extra_outlines.empty());
    EXPECT_EQ(s.box_radius, 0.0F);
    EXPECT_FALSE(s.shadow_angle);
    EXPECT_FALSE(s.motion);

    const CueStyleOverride over{.font_size = 60, .bold = true};
    CaptionRenderStyle expected;
    expected.font_size = 60;
    expected.bold = true;
    EXPECT_EQ(resolve_caption_render_style(nullptr, &over), expected);
}

TEST(CaptionRenderStyle, ConversionCopiesTheDrawingFields) {
    CaptionStyle style = default_caption("Shout");
    style.encoding = 128;
    style.strikeout = true;
    style.scale_x = 80;
    style.angle = -12.5F;
    style.alignment = AssAlignment::TopRight;
    style.margin_v = -7;
    style.extra_outlines = {{.color = "#FF0000FF", .width = 3}, {.color = "#FF00FF00", .width = 6}};
    style.shadow_angle = 45;
    style.motion = clip::TextMotion{};
    const CaptionRenderStyle s = CaptionRenderStyle::from_style(style);
    EXPECT_EQ(s.font_family, "Arial");
    EXPECT_EQ(s.outline, 2.0F);
    EXPECT_EQ(s.margin_l, 10);
    EXPECT_EQ(s.margin_v, -7);
    EXPECT_TRUE(s.strikeout);
    EXPECT_EQ(s.scale_x, 80.0F);
    EXPECT_EQ(s.angle, -12.5F);
    EXPECT_EQ(s.alignment, AssAlignment::TopRight);
    EXPECT_EQ(s.extra_outlines, style.extra_outlines);
    EXPECT_EQ(s.shadow_angle, 45.0F);
    EXPECT_EQ(s.motion, style.motion);
    EXPECT_EQ(resolve_caption_render_style(&style, nullptr), s);
}

TEST(CaptionRenderStyle, PresentOverrideFieldsReplaceTheBase) {
    CaptionStyle style = default_caption("S");
    style.font_family = "Georgia";
    style.italic = true;
    style.strikeout = true;
    style.secondary_color = "#FF00FFFF";

    CueStyleOverride over;
    over.font_family = "Inter";
    over.italic = false;
    over.primary_color = "#FF112233";
    over.outline_color = "#FF445566";
    over.back_color = "#00000000";
    const CaptionRenderStyle s = resolve_caption_render_style(&style, &over);
    EXPECT_EQ(s.font_family, "Inter");
    EXPECT_FALSE(s.italic);  // a present false replaces true
    EXPECT_EQ(s.primary_color, "#FF112233");
    EXPECT_EQ(s.outline_color, "#FF445566");
    EXPECT_EQ(s.back_color, "#00000000");
    // The override has no secondary colour or strikeout.
    EXPECT_EQ(s.secondary_color, "#FF00FFFF");
    EXPECT_TRUE(s.strikeout);

    const CueStyleOverride empty;
    EXPECT_EQ(resolve_caption_render_style(&style, &empty).font_family, "Georgia");
    // Neither argument changes.
    EXPECT_EQ(style.font_family, "Georgia");
    EXPECT_EQ(over.font_family, "Inter");
}

}  // namespace
}  // namespace tavik::types::caption
