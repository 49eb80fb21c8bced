// Title layers beyond the reference table (in text_clip_test.cpp): list
// copies that reuse the target, equality, debug text and generated round
// trips.

#include "src/types/clip/text_records_fixture.hpp"

namespace tavik::types::clip::testing {
namespace {

const std::string kIdA = "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e";
const std::string kPosition =
    R"({"type":"static","value":{"x":{"unit":"px","value":960.0},"y":{"unit":"percent","value":50.0}}})";

TEST(TitleLayer, CloneIntoReusesTheTarget) {
    Gen g(3);
    std::vector<TitleLayer> source(3);
    for (auto& l : source) l = make_layer(g);

    std::vector<TitleLayer> five(5);
    for (auto& l : five) l = make_layer(g);
    const TitleLayer* storage = five.data();
    clone_into(source, five);
    EXPECT_EQ(five, source);
    EXPECT_EQ(five.data(), storage);

    std::vector<TitleLayer> one{make_layer(g)};
    clone_into(source, one);
    EXPECT_EQ(one, source);

    std::vector<TitleLayer> empty;
    clone_into(empty, one);
    EXPECT_TRUE(one.empty());
    clone_into(source, source);
    EXPECT_EQ(source.size(), 3u);
}

TEST(TitleLayer, EqualityIgnoresKeyOrderButNotListOrder) {
    const auto a = json::from_text<TitleLayer>(
        R"({"layer_type":"shape","id":")" + kIdA +
        R"(","name":"Box","shape_type":"ellipse",)"
        R"("position":)" +
        kPosition +
        R"(,"width":100,"height":50,"opacity":{"type":"static","value":1},)"
        R"("rotation":{"type":"animated","keyframes":[]}})");
    const auto b = json::from_text<TitleLayer>(
        R"({"rotation":{"keyframes":[],"type":"animated"},"opacity":{"value":1.0,"type":"static"},)"
        R"("height":50.0,"width":100,"position":)" +
        kPosition + R"(,"shape_type":"ellipse","name":"Box","id":")" + kIdA +
        R"(","layer_type":"shape"})");
    ASSERT_TRUE(a) << a.error().to_string();
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_EQ(*a, *b);

    Gen g(5);
    const TitleLayer c = make_layer(g);
    EXPECT_NE((std::vector{*a, c}), (std::vector{c, *a}));
    // Same fields, other kind of layer: never equal.
    EXPECT_NE(TitleLayer{TextLayer{}}, TitleLayer{ShapeLayer{}});
}

TEST(TitleLayer, DebugText) {
    ShapeLayer shape;
    shape.name = "Box";
    shape.shape_type = ShapeType::Ellipse;
    shape.position = Static<Position>{{DimensionValue::px(1), DimensionValue::percent(50)}};
    shape.opacity = Static<double>{1};
    shape.rotation = Animated<double>{};
    EXPECT_EQ(to_debug_string(TitleLayer{shape}),
              "Shape(ShapeLayer { id: 00000000-0000-0000-0000-000000000000, name: \"Box\", "
              "shape_type: Ellipse, fill_color: None, stroke: None, position: Static { value: "
              "Position { x: Px(1.0), y: Percent(50.0) } }, width: 0.0, height: 0.0, opacity: "
              "Static { value: 1.0 }, rotation: Animated { keyframes: [] } })");
    EXPECT_TRUE(to_debug_string(TitleLayer{TextLayer{}}).starts_with("Text(TextLayer { id: "));
}

TEST(TitleLayer, GeneratedLayersRoundTrip) {
    Gen g(10103);
    for (int i = 0; i < 200; ++i) expect_round_trip(make_layers(g));
}

}  // namespace
}  // namespace tavik::types::clip::testing
