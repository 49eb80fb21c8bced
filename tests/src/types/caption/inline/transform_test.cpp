#include "types/caption/inline/transform.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "support/run_style_print.hpp"
#include "types/caption/inline/layout.hpp"
#include "types/caption/inline/style/override_tags.hpp"
#include "types/caption/inline/transform_timing.hpp"

namespace tavik::types::caption::inline_tags {
namespace {

using style::RunStyle;

CaptionRenderStyle render_style() {
    CaptionRenderStyle r;
    r.font_size = 20;
    r.back_color = "#FF000000";
    return r;
}

// The block's tags applied as the parser does: \t through the transform,
// the others straight to the style.
RunStyle at_instant(std::string_view block, double at_ms, double duration_ms, RunStyle* base_out = nullptr) {
    const RunStyle own = RunStyle::from_render_style(render_style());
    RunStyle current = own;
    RunStyle base = own;
    for (std::string_view tag : top_level_override_tokens(block)) {
        if (is_transform_form(tag)) {
            apply_transform_tag(tag, current, own, base, {}, at_ms, duration_ms);
        } else {
            style::apply_override_tag(tag, current, own, base, {});
        }
    }
    if (base_out) *base_out = base;
    return current;
}

TEST(AnimatedTransforms, BlendedAndImmediateTags) {
    using Edit = std::function<void(RunStyle&)>;
    struct Case {
        const char* block;
        double at_ms;
        double duration_ms;
        Edit expected;
    };
    const auto same = [](RunStyle&) {};
    const Case cases[] = {
        {"\\t(0,1000,\\fs40)", 500, 2000, [](RunStyle& s) { s.font_size = 30; }},
        {"\\t(0,1000,\\fs40)", 1500, 2000, [](RunStyle& s) { s.font_size = 40; }},
        {"\\t(1000,0,\\fs40)", 500, 2000, same},
        {"\\t(1000,0,\\fs40)", 1500, 2000, [](RunStyle& s) { s.font_size = 30; }},
        {"\\t(1000,0,\\fs40)", 2000, 2000, [](RunStyle& s) { s.font_size = 40; }},
        {"\\t(0,1000,2,\\fscx200)", 500, 2000, [](RunStyle& s) { s.scale_x = 125, s.scale_x_explicit = true; }},
        {"\\t(2,\\fscx200)", 500, 1000, [](RunStyle& s) { s.scale_x = 125, s.scale_x_explicit = true; }},
        {"\\t(500,500,\\fs40)", 499, 1000, same},
        {"\\t(500,500,\\fs40)", 500, 1000, [](RunStyle& s) { s.font_size = 40; }},
        // Tags that cannot be blended act at once.
        {"\\t(0,1000,\\b1)", 0, 1000, [](RunStyle& s) { s.bold = true; }},
        {"\\t(0,1000,\\fnImpact)", 0, 1000, [](RunStyle& s) { s.font_family = "Impact"; }},
        // Unreadable timing: nothing at all.
        {"\\t(a,\\b1)", 500, 1000, same},
        {"\\t(1,2,3,4,\\b1)", 500, 1000, same},
        {"\\t(0,1000)", 500, 1000, same},
        // Colours: every colour blends, the unchanged ones stay.
        {"\\t(0,1000,\\c&H0000FF&\\fs40)", 500, 1000,
         [](RunStyle& s) { s.primary_color = "#FF7F7F", s.font_size = 30; }},
        {"\\t(0,1000,\\alpha&HFF&)", 500, 1000,
         [](RunStyle& s) {
             s.primary_color = "#FFFFFF7F";
             s.secondary_color = "#FFFFFF7F";
             s.outline_color = "#0000007F";
             s.back_color = "#0000007F";
         }},
        {"\\t(0,1000,\\be4)", 500, 1000, [](RunStyle& s) { s.edge_blur_passes = 2; }},
        {"\\be1\\t(0,1000,\\be4)", 500, 1000, [](RunStyle& s) { s.edge_blur_passes = 3; }},
        {"\\t(0,1000,\\bord4\\xshad-8\\blur6)", 250, 1000,
         [](RunStyle& s) { s.outline_width_x = s.outline_width_y = 1, s.shadow_offset_x = -2, s.blur_radius = 1.5F; }},
        {"\\t(0,1000,\\frz90\\frx-90\\fay2\\fsp10)", 500, 1000,
         [](RunStyle& s) {
             s.angle = 45, s.angle_explicit = true;
             s.rotation_x = -45, s.rotation_x_explicit = true;
             s.shear_y = 1, s.shear_y_explicit = true;
             s.letter_spacing = 5;
         }},
        // An argument-less scale or rotation is not blended: the base value at once.
        {"\\fscx150\\t(0,1000,\\fscx)", 0, 1000, same},
        {"\\fscx150\\fscy50\\t(0,1000,\\fsc)", 0, 1000, same},
        // A shadow without argument blends toward the base.
        {"\\shad10\\t(0,1000,\\shad)", 500, 1000, [](RunStyle& s) { s.shadow_offset_x = s.shadow_offset_y = 5; }},
        // A refused tag is skipped, the next still applies.
        {"\\t(0,1000,\\fsx\\fs40)", 1000, 1000, [](RunStyle& s) { s.font_size = 40; }},
        // A transform inside a transform is no style tag.
        {"\\t(0,1000,\\t(\\fs40))", 1000, 1000, same},
    };
    const RunStyle own = RunStyle::from_render_style(render_style());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.block << " at " << c.at_ms);
        RunStyle expected = own;
        c.expected(expected);
        EXPECT_EQ(at_instant(c.block, c.at_ms, c.duration_ms), expected);
    }
}

TEST(AnimatedTransforms, ResetInsideActsAtOnceAndReplacesTheBase) {
    RunStyle base;
    const RunStyle s = at_instant("\\b1\\fs60\\t(0,1000,\\r)", 0, 1000, &base);
    const RunStyle own = RunStyle::from_render_style(render_style());
    EXPECT_EQ(s, own);
    EXPECT_EQ(base, own);
}

TEST(AnimatedTransforms, FarApartValuesBlendToAFiniteValue) {
    const RunStyle s = at_instant("\\fax-3e38\\t(0,1000,\\fax3e38)", 0, 1000);
    EXPECT_EQ(s.shear_x, -3e38F);
    const RunStyle mid = at_instant("\\fax-3e38\\t(0,1000,\\fax3e38)", 500, 1000);
    EXPECT_TRUE(std::isfinite(mid.shear_x));
    EXPECT_NEAR(mid.shear_x, 0, 1e32);
}

}  // namespace
}  // namespace tavik::types::caption::inline_tags
