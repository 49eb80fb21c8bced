#include "types/caption/inline/style/override_tags.hpp"

#include <functional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_style_print.hpp"
#include "types/caption/inline/layout.hpp"
#include "types/caption/inline/style/decorations.hpp"
#include "types/caption/inline/style/transform.hpp"

namespace tavik::types::caption::inline_tags::style {

namespace {

CaptionRenderStyle render_style(std::string family, std::uint32_t size, bool bold) {
    CaptionRenderStyle r;
    r.font_family = std::move(family);
    r.font_size = size;
    r.secondary_color = "#FF0000FF";
    r.bold = bold;
    r.outline = 2;
    r.shadow = 1;
    return r;
}

CaptionStyle stored_style(std::string name, std::string family, std::uint32_t size) {
    CaptionStyle s = default_caption(std::move(name));
    s.font_family = std::move(family);
    s.font_size = size;
    s.bold = true;
    return s;
}

// Tags applied in order to the cue's own style; the last result is kept.
struct Applied {
    RunStyle current;
    RunStyle base;
    bool last = false;
};

Applied apply_block(std::string_view block, std::span<const CaptionStyle> styles = {}) {
    const RunStyle own = RunStyle::from_render_style(render_style("Arial", 40, false));
    Applied a{own, own, false};
    for (std::string_view tag : top_level_override_tokens(block)) {
        a.last = apply_override_tag(tag, a.current, own, a.base, styles);
    }
    return a;
}

TEST(RunStyleTags, EachTagAndItsArguments) {
    using Edit = std::function<void(RunStyle&)>;
    struct Case {
        const char* block;
        bool accepted;
        Edit expected;  // applied to the cue's own style
    };
    const auto same = [](RunStyle&) {};
    const Case cases[] = {
        // Scale: empty restores the base and clears the flag.
        {"\\fscx150\\fscx", true, same},
        {"\\fscx-5", true, [](RunStyle& s) { s.scale_x = 0, s.scale_x_explicit = true; }},
        {"\\fscx20000", true, [](RunStyle& s) { s.scale_x = 10000, s.scale_x_explicit = true; }},
        {"\\fscy 50 ", true, [](RunStyle& s) { s.scale_y = 50, s.scale_y_explicit = true; }},
        {"\\fscx100", true, [](RunStyle& s) { s.scale_x_explicit = true; }},
        {"\\fscx150\\fscy50\\fsc", true, same},
        {"\\fsc5", false, same},
        {"\\fscxinf", false, same},
        {"\\fscxnan", false, same},
        {"\\fscx1e39", false, same},
        {"\\fscx0x10", false, same},
        // Font size, relative with a sign.
        {"\\fs+2", true, [](RunStyle& s) { s.font_size = 48; }},
        {"\\fs-2", true, [](RunStyle& s) { s.font_size = 32; }},
        {"\\fs-20", true, [](RunStyle& s) { s.font_size = 1; }},
        {"\\fs2000", true, [](RunStyle& s) { s.font_size = 1000; }},
        {"\\fs0.5", true, [](RunStyle& s) { s.font_size = 1; }},
        {"\\fs50\\fs", true, same},
        {"\\fsx", false, same},
        {"\\fn Comic Sans ", true, [](RunStyle& s) { s.font_family = "Comic Sans"; }},
        {"\\fnX\\fn", true, same},
        // Rotations and shear.
        {"\\fr45", true, [](RunStyle& s) { s.angle = 45, s.angle_explicit = true; }},
        {"\\frz45", true, [](RunStyle& s) { s.angle = 45, s.angle_explicit = true; }},
        {"\\fr-.5", true, [](RunStyle& s) { s.angle = -0.5F, s.angle_explicit = true; }},
        {"\\frz45\\fr", true, same},
        {"\\frx45", true, [](RunStyle& s) { s.rotation_x = 45, s.rotation_x_explicit = true; }},
        {"\\fry-400000", true, [](RunStyle& s) { s.rotation_y = -360000, s.rotation_y_explicit = true; }},
        {"\\frfoo", false, same},
        {"\\fax0.3", true, [](RunStyle& s) { s.shear_x = 0.3F, s.shear_x_explicit = true; }},
        {"\\fay-1e30", true, [](RunStyle& s) { s.shear_y = -1e30F, s.shear_y_explicit = true; }},
        {"\\fax2\\fax", true, same},
        {"\\fsp5", true, [](RunStyle& s) { s.letter_spacing = 5; }},
        {"\\fsp-2000", true, [](RunStyle& s) { s.letter_spacing = -1000; }},
        // Switches.
        {"\\b700", true, [](RunStyle& s) { s.bold = true; }},
        {"\\b-1", true, [](RunStyle& s) { s.bold = true; }},
        {"\\b1\\b0", true, same},
        {"\\b1\\b", true, same},
        {"\\bx", false, same},
        {"\\b+", false, same},
        {"\\b2147483648", false, same},
        {"\\i1\\u1\\s1", true, [](RunStyle& s) { s.italic = s.underline = s.strikeout = true; }},
        // Outline, blur, shadow.
        {"\\bord3", true, [](RunStyle& s) { s.outline_width_x = s.outline_width_y = 3; }},
        {"\\xbord-2", true, [](RunStyle& s) { s.outline_width_x = 0; }},
        {"\\ybord7", true, [](RunStyle& s) { s.outline_width_y = 7; }},
        {"\\bord5\\bord", true, same},
        {"\\xbor", false, same},
        {"\\blur5\\blur", true, same},
        {"\\blur250", true, [](RunStyle& s) { s.blur_radius = 100; }},
        {"\\be2.5", true, [](RunStyle& s) { s.edge_blur_passes = 3; }},
        {"\\be-1", true, same},
        {"\\be500", true, [](RunStyle& s) { s.edge_blur_passes = 127; }},
        {"\\be3\\be", true, same},
        {"\\bex", false, same},
        {"\\shad-3", true, [](RunStyle& s) { s.shadow_offset_x = s.shadow_offset_y = 0; }},
        {"\\xshad-3", true, [](RunStyle& s) { s.shadow_offset_x = -3; }},
        {"\\yshad-3000", true, [](RunStyle& s) { s.shadow_offset_y = -1000; }},
        {"\\shad2000", true, [](RunStyle& s) { s.shadow_offset_x = s.shadow_offset_y = 1000; }},
        {"\\shad5\\shad", true, same},
        // Colours and alpha, ASS channel order.
        {"\\1c&H0000FF&", true, [](RunStyle& s) { s.primary_color = "#FF0000"; }},
        {"\\c&HFF0000&", true, [](RunStyle& s) { s.primary_color = "#0000FF"; }},
        {"\\3c&H00FF00", true, [](RunStyle& s) { s.outline_color = "#00FF00"; }},
        {"\\2c&H00FF00&\\2c", true, same},
        {"\\1a&H80&", true, [](RunStyle& s) { s.primary_color = "#FFFFFF7F"; }},
        {"\\4a&H00&", true, [](RunStyle& s) { s.back_color = "#000000"; }},
        {"\\alpha&H80&", true,
         [](RunStyle& s) {
             s.primary_color = "#FFFFFF7F";
             s.secondary_color = "#FF00007F";
             s.outline_color = "#0000007F";
             s.back_color = "#0000007F";
         }},
        {"\\alpha&H80&\\alpha", true, same},
        {"\\alpha&HGG&", false, same},
        {"\\1c&HXYZ&", false, same},
        // Not style tags.
        {"\\alph", false, same},
        {"\\q2", false, same},
        {"\\k10", false, same},
        {"\\pos(1,2)", false, same},
        {"\\clip(1,2,3,4)", false, same},
        {"\\fad(1,2)", false, same},
        {"\\", false, same},
    };
    const RunStyle own = RunStyle::from_render_style(render_style("Arial", 40, false));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const Applied a = apply_block(c.block);
        EXPECT_EQ(a.last, c.accepted);
        RunStyle expected = own;
        c.expected(expected);
        EXPECT_EQ(a.current, expected);
        EXPECT_EQ(a.base, own);
    }
}

TEST(RunStyleTags, ResetSwitchesTheBaseStyle) {
    const std::vector<CaptionStyle> styles{stored_style("Alt", "Impact", 70), stored_style("Alt", "Other", 10)};
    const RunStyle own = RunStyle::from_render_style(render_style("Arial", 40, false));

    Applied a = apply_block("\\b1\\fs60\\r", styles);
    EXPECT_TRUE(a.last);
    EXPECT_EQ(a.current, own);

    a = apply_block("\\b1\\rNoSuchStyle", styles);
    EXPECT_EQ(a.current, own);
    EXPECT_EQ(a.base, own);

    // The first style of that name, and later empty arguments fall back to it.
    a = apply_block("\\rAlt\\fs20\\fs", styles);
    EXPECT_EQ(a.current.font_family, "Impact");
    EXPECT_EQ(a.current.font_size, 70);
    EXPECT_TRUE(a.current.bold);
    EXPECT_EQ(a.base, a.current);
    // Names are matched byte for byte.
    EXPECT_EQ(apply_block("\\ralt", styles).current, own);
}

TEST(RunStyleTags, SwitchAndShadowRules) {
    bool flag = false;
    EXPECT_TRUE(apply_bool(" 7 ", flag, false));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(apply_bool("", flag, false));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(apply_bool("1.0", flag, true));
    EXPECT_FALSE(flag);

    float value = 5;
    EXPECT_TRUE(decorations::apply_number("-3", value, true, 2));
    EXPECT_EQ(value, -3);
    EXPECT_TRUE(decorations::apply_number("-3", value, false, 2));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(decorations::apply_number(" ", value, false, 2));
    EXPECT_EQ(value, 2);
    EXPECT_FALSE(decorations::apply_number("x", value, false, 9));
    EXPECT_EQ(value, 2);
}

TEST(RunStyleTags, RotationNames) {
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {"frz45", "45"}, {"frz", ""}, {"fr", ""}, {"fr-5", "-5"}, {"fr.5", ".5"}, {"fr+1", "+1"},
        {"frx45", std::nullopt}, {"frfoo", std::nullopt}, {"f", std::nullopt}, {"fsp1", std::nullopt},
    };
    for (const auto& [tag, value] : cases) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(transform::rotation_value(tag), value);
    }
}

}  // namespace
}  // namespace tavik::types::caption::inline_tags::style
