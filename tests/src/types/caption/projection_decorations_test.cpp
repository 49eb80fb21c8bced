#include "types/caption/projection_decorations.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/caption/render_style.hpp"

namespace tavik::types::caption::projection_decorations {
namespace {

using clip::StrokePosition;
using clip::TextBackground;
using clip::TextShadow;
using clip::TextStroke;

CaptionRenderStyle styled(BorderStyle border, float outline, float shadow) {
    CaptionRenderStyle s;
    s.border_style = border;
    s.outline = outline;
    s.shadow = shadow;
    s.outline_color = "#FF102030";  // stored: opacity, blue, green, red
    s.back_color = "#80000000";
    return s;
}

TEST(ProjectionDecorationsTest, BorderStylesGiveOutlinesOrABox) {
    struct Case {
        std::string name;
        CaptionRenderStyle style;
        ProjectionDecorations expected;
    };
    CaptionRenderStyle box = styled(BorderStyle::OpaqueBox, 3, 0);
    box.box_radius = -1;
    box.extra_outlines = {{"#FFFFFFFF", 5, StrokePosition::Inner}};
    CaptionRenderStyle rounded = styled(BorderStyle::OpaqueBox, -2, 0);
    rounded.box_radius = 12;
    CaptionRenderStyle extras = styled(BorderStyle::OutlineDropShadow, 0, 0);
    extras.extra_outlines = {{"#FF0000FF", 2, StrokePosition::Inner},
                             {"#FF00FF00", 0, StrokePosition::Outer},
                             {"#FFFF0000", -1, StrokePosition::Outer},
                             {"#7F000000", 4, StrokePosition::Center}};
    const std::vector<Case> cases = {
        {"box", box, {{}, std::nullopt, std::nullopt, TextBackground{"#00000080", 3, 0}}},
        {"box with negative padding", rounded, {{}, std::nullopt, std::nullopt, TextBackground{"#00000080", 0, 12}}},
        {"outline", styled(BorderStyle::OutlineDropShadow, 2.5f, 0),
         {{}, TextStroke{"#302010", 2.5, StrokePosition::Outer}, std::nullopt, std::nullopt}},
        {"no outline keeps extra outlines above 0",
         extras,
         {{{"#FF0000", 2, StrokePosition::Outer}, {"#0000007F", 4, StrokePosition::Outer}},
          std::nullopt,
          std::nullopt,
          std::nullopt}},
        {"NaN outline", styled(BorderStyle::OutlineDropShadow, std::nanf(""), std::nanf("")), {}},
        {"shadow", styled(BorderStyle::OutlineDropShadow, 0, 2),
         {{}, std::nullopt, TextShadow{"#00000080", 2, 2, 0}, std::nullopt}},
        {"box and shadow", styled(BorderStyle::OpaqueBox, 1, 1.5f),
         {{}, std::nullopt, TextShadow{"#00000080", 1.5, 1.5, 0}, TextBackground{"#00000080", 1, 0}}},
        {"negative shadow", styled(BorderStyle::OutlineDropShadow, 0, -2), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(decorations_for(c.style), c.expected) << c.name;
}

TEST(ProjectionDecorationsTest, ShadowAngleTurnsTheOffsetInSinglePrecision) {
    struct Case {
        float angle;
        float x;
        float y;
    };
    const float d = 2.0f * 1.4142135f;
    const std::vector<Case> cases = {
        {0, d * std::sin(0.0f), -(d * std::cos(0.0f))},
        {90, d * std::sin(90 * 0.017453292f), -(d * std::cos(90 * 0.017453292f))},
        {135, d * std::sin(135 * 0.017453292f), -(d * std::cos(135 * 0.017453292f))},
        {-45, d * std::sin(-45 * 0.017453292f), -(d * std::cos(-45 * 0.017453292f))},
    };
    for (const Case& c : cases) {
        CaptionRenderStyle s = styled(BorderStyle::OutlineDropShadow, 0, 2);
        s.shadow_angle = c.angle;
        const TextShadow shadow = *decorations_for(s).shadow;
        // The single-precision result, widened.
        EXPECT_EQ(static_cast<double>(static_cast<float>(shadow.offset_x)), shadow.offset_x) << c.angle;
        EXPECT_FLOAT_EQ(static_cast<float>(shadow.offset_x), c.x) << c.angle;
        EXPECT_FLOAT_EQ(static_cast<float>(shadow.offset_y), c.y) << c.angle;
    }
    // The meaning of the constants: 0 up, 90 right, 135 down-right by the shadow.
    CaptionRenderStyle s = styled(BorderStyle::OutlineDropShadow, 0, 2);
    s.shadow_angle = 0;
    EXPECT_NEAR(decorations_for(s).shadow->offset_y, -2 * std::sqrt(2.0), 1e-6);
    s.shadow_angle = 90;
    EXPECT_NEAR(decorations_for(s).shadow->offset_x, 2 * std::sqrt(2.0), 1e-6);
    s.shadow_angle = 135;
    EXPECT_NEAR(decorations_for(s).shadow->offset_x, 2, 1e-5);
    EXPECT_NEAR(decorations_for(s).shadow->offset_y, 2, 1e-5);
}

}  // namespace
}  // namespace tavik::types::caption::projection_decorations
