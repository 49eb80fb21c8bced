#include "taviklang/ast/mask.hpp"

#include <gtest/gtest.h>

#include "taviklang/ast/json_test_support.hpp"

namespace taviklang::ast {
namespace {

using testing::ErrorCase;
using testing::read;
using testing::read_error;
using testing::round_trips;
using testing::written;

MaskNode path_mask() {
    MaskNode m;
    MaskPathPoint corner{Position{DimensionValue::px(0), DimensionValue::percent(10)}, std::nullopt,
                         Position{DimensionValue::px(5), DimensionValue::px(6)}};
    m.shape.value = MaskShape::Path{corner, corner};
    m.x = AnimatableValue<DimensionValue>::fixed(DimensionValue::percent(25));
    m.feather = AnimatableValue<double>::animated(
        {{{Duration::from_frames(12, 24.0), 4.0, EasingType{}, std::nullopt, std::nullopt}}});
    m.invert = false;
    m.mode = MaskMode::Difference;
    m.feather_mode = FeatherMode::Outer;
    m.path_keyframes = KeyframeTrack<std::vector<MaskPathPoint>>{
        {{Duration::from_secs(1.5), {corner}, EasingType::cubic_bezier(0.1, 0.2, 0.3, 0.4),
          std::nullopt, std::nullopt}}};
    m.span = Span{10, 20};
    return m;
}

TEST(AstMaskJson, MinimalMaskWritesEveryKey) {
    auto m = read<MaskNode>(R"({"shape": "Ellipse"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(written(*m),
              R"({"expansion":null,"feather":null,"feather_mode":null,"height":null,"invert":null,)"
              R"("mode":null,"opacity":null,"path_keyframes":null,"rotation":null,"shape":"Ellipse",)"
              R"("span":null,"width":null,"x":null,"y":null})");
    auto empty_path = read<MaskNode>(R"({"shape": {"Path": []}})");
    ASSERT_TRUE(empty_path);
    EXPECT_TRUE(std::get<MaskShape::Path>(empty_path->shape.value).empty());
}

TEST(AstMaskJson, RoundTrips) {
    EXPECT_TRUE(round_trips(path_mask()));
    MaskNode source;
    source.shape.value = MaskShape::Source{"matte"};
    source.invert = true;
    EXPECT_TRUE(round_trips(std::vector<MaskNode>{source, path_mask()}));
    EXPECT_EQ(written(BlendMode::Luminosity), R"("Luminosity")");
    EXPECT_EQ(read<BlendMode>(R"("ColorBurn")"), BlendMode::ColorBurn);
}

TEST(AstMaskJson, ReadErrors) {
    const ErrorCase cases[] = {
        {R"({})", "missing field `shape`"},
        {R"({"shape": null})", "invalid type: unit value, expected string or map"},
        {R"({"shape": {"Source": 5}})", "invalid type: integer `5`, expected a string"},
        {R"({"shape": {"Path": 5}})", "invalid type: integer `5`, expected a sequence"},
        {R"({"shape": "Path"})", "invalid type: unit variant, expected newtype variant"},
        {R"({"shape": "Circle"})", "unknown variant `Circle`, expected one of `Ellipse`, `Rectangle`, `Path`, `Source`"},
        {R"({"shape": {"Path": [{"handle_in": null}]}})", "missing field `position`"},
        {R"({"shape": {"Path": [[[{"Px": 1}]]]}})", "invalid length 1, expected struct Position with 2 elements"},
        {R"({"shape": "Ellipse", "invert": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"shape": "Ellipse", "mode": "add"})",
         "unknown variant `add`, expected one of `Add`, `Subtract`, `Intersect`, `Lighten`, `Darken`, `Difference`"},
        {R"({"shape": "Ellipse", "feather_mode": "Middle"})",
         "unknown variant `Middle`, expected one of `Inner`, `Outer`, `Both`"},
        {R"(["Ellipse"])", "invalid length 1, expected struct MaskNode with 14 elements"},
        {R"({"shape": "Ellipse", "span": [1]})", "invalid length 1, expected struct Span with 2 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<MaskNode>(c.input), c.message) << c.input;
    EXPECT_EQ(read_error<BlendMode>(R"("luminosity")"),
              "unknown variant `luminosity`, expected one of `Normal`, `Darken`, `Multiply`, `ColorBurn`, "
              "`LinearBurn`, `Lighten`, `Screen`, `ColorDodge`, `Add`, `Overlay`, `SoftLight`, "
              "`HardLight`, `VividLight`, `LinearLight`, `PinLight`, `HardMix`, `Difference`, "
              "`Exclusion`, `Subtract`, `Divide`, `Hue`, `Saturation`, `Color`, `Luminosity`");
    // The first bad element fails the whole list.
    EXPECT_EQ(read_error<std::vector<MaskNode>>(R"([{"shape": "Ellipse"}, {"shape": 1}])"),
              "invalid type: integer `1`, expected string or map");
}

TEST(AstMask, EqualityCountsSpansByPresenceOnly) {
    MaskNode a = path_mask();
    MaskNode b = a;
    b.span = Span{100, 200};
    EXPECT_EQ(a, b);
    b.span.reset();
    EXPECT_NE(a, b);
    MaskNode c = a;
    std::get<MaskShape::Path>(c.shape.value)[1].handle_out.reset();
    EXPECT_NE(a, c);
    EXPECT_EQ(std::get<MaskShape::Path>(a.shape.value)[1].handle_out->x, DimensionValue::px(5));
}

TEST(AstMask, Words) {
    EXPECT_EQ(word(BlendMode::ColorBurn), "color_burn");
    EXPECT_EQ(from_word<BlendMode>("pin_light"), BlendMode::PinLight);
    EXPECT_EQ(from_word<BlendMode>("PinLight"), std::nullopt);
    EXPECT_EQ(word(MaskMode::Intersect), "intersect");
    EXPECT_EQ(word(FeatherMode::Both), "both");
}

}  // namespace
}  // namespace taviklang::ast
