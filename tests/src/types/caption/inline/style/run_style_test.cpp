#include "types/caption/inline/style/run_style.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tavik::types::caption::inline_tags::style {
namespace {

CaptionRenderStyle render_style() {
    CaptionRenderStyle r;
    r.font_family = "Arial";
    r.secondary_color = "&H000000FF";
    r.italic = true;
    r.scale_x = 90;
    r.scale_y = 110;
    r.spacing = 1.5F;
    r.angle = 5;
    r.outline = 2;
    r.shadow = -3;
    return r;
}

TEST(RunStyle, FromTheRenderStyle) {
    const RunStyle s = RunStyle::from_render_style(render_style());
    EXPECT_EQ(s.font_family, "Arial");
    EXPECT_EQ(s.font_size, 48);
    EXPECT_EQ(s.primary_color, "#FFFFFF");
    EXPECT_EQ(s.secondary_color, "#FF0000");
    EXPECT_EQ(s.outline_color, "#000000");
    EXPECT_EQ(s.back_color, "#00000080");
    EXPECT_TRUE(s.italic);
    EXPECT_EQ(s.letter_spacing, 1.5F);
    EXPECT_EQ(s.scale_x, 90);
    EXPECT_EQ(s.scale_y, 110);
    EXPECT_EQ(s.angle, 5);
    EXPECT_EQ(s.outline_width_x, 2);
    EXPECT_EQ(s.outline_width_y, 2);
    // The shadow distance is taken as it is, negative too.
    EXPECT_EQ(s.shadow_offset_x, -3);
    EXPECT_EQ(s.shadow_offset_y, -3);
    EXPECT_FALSE(s.scale_x_explicit || s.angle_explicit);

    CaptionRenderStyle odd = render_style();
    odd.outline = NAN;
    EXPECT_EQ(RunStyle::from_render_style(odd).outline_width_x, 0);
    odd.outline = -4;
    EXPECT_EQ(RunStyle::from_render_style(odd).outline_width_y, 0);
}

CaptionTextRun run_of(RunStyle style, const RunStyle& reference) {
    return std::move(style).into_run(reference, 3, 2, std::nullopt);
}

TEST(RunStyle, IntoARunWritesOnlyWhatDiffers) {
    const RunStyle reference = RunStyle::from_render_style(render_style());

    const CaptionTextRun plain = run_of(reference, reference);
    CaptionTextRun expected;
    expected.start_utf16 = 3;
    expected.length_utf16 = 2;
    expected.font_family = "Arial";
    expected.font_size = 48;
    expected.font_color = "#FFFFFF";
    expected.italic = true;
    expected.letter_spacing = 1.5F;
    EXPECT_EQ(plain, expected);

    // Named transforms are written even at the reference value.
    RunStyle named = reference;
    named.scale_x_explicit = true;
    named.shear_y_explicit = true;
    const CaptionTextRun n = run_of(named, reference);
    EXPECT_EQ(n.scale_x, 90);
    EXPECT_EQ(n.shear_y, 0);
    EXPECT_FALSE(n.scale_y);
    EXPECT_FALSE(n.perspective_play_res_y);

    RunStyle changed = reference;
    changed.angle = 7;
    changed.rotation_x = 30;
    changed.blur_radius = 2;
    changed.edge_blur_passes = 1;
    const CaptionTextRun c = run_of(changed, reference);
    EXPECT_EQ(c.angle, 7);
    EXPECT_EQ(c.rotation_x, 30);
    EXPECT_EQ(c.blur_radius, 2);
    EXPECT_EQ(c.edge_blur_passes, 1);
    // Perspective is the builder's to add.
    EXPECT_FALSE(c.perspective_play_res_y);
}

TEST(RunStyle, OutlineAndShadowPresence) {
    const RunStyle reference = RunStyle::from_render_style(render_style());
    struct Case {
        const char* name;
        std::string outline_color;
        float x, y;
        std::optional<std::string> run_color;
        std::optional<float> width, width_x, width_y;
    };
    const Case cases[] = {
        {"colour only", "#FF0000", 2, 2, "#FF0000", {}, {}, {}},
        {"both widths", "#000000", 4, 4, "#000000", 4, {}, {}},
        {"x only", "#000000", 3, 2, "#000000", {}, 3, {}},
        {"axes differ", "#000000", 3, 5, "#000000", {}, 3, 5},
        {"unchanged", "#000000", 2, 2, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunStyle s = reference;
        s.outline_color = c.outline_color;
        s.outline_width_x = c.x;
        s.outline_width_y = c.y;
        const CaptionTextRun run = run_of(s, reference);
        EXPECT_EQ(run.outline_color, c.run_color);
        EXPECT_EQ(run.outline_width, c.width);
        EXPECT_EQ(run.outline_width_x, c.width_x);
        EXPECT_EQ(run.outline_width_y, c.width_y);
    }

    RunStyle shadow = reference;
    shadow.shadow_offset_y = 4;
    const CaptionTextRun s = run_of(shadow, reference);
    EXPECT_EQ(s.shadow_color, "#00000080");
    EXPECT_FALSE(s.shadow_offset_x);
    EXPECT_EQ(s.shadow_offset_y, 4);
    shadow = reference;
    shadow.back_color = "#112233";
    const CaptionTextRun b = run_of(shadow, reference);
    EXPECT_EQ(b.shadow_color, "#112233");
    EXPECT_FALSE(b.shadow_offset_x || b.shadow_offset_y);
}

TEST(RunStyle, EqualityCountsTheExplicitFlags) {
    const RunStyle a = RunStyle::from_render_style(render_style());
    RunStyle b = a;
    EXPECT_EQ(a, b);
    b.scale_x_explicit = true;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tavik::types::caption::inline_tags::style
