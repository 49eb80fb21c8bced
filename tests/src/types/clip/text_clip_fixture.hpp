#pragma once
// Text clips and title layers for tests: a clip item that holds a text clip
// the way the timeline's clip item does (tagged by `type`), and generators
// of random layers and clips.

#include <string>
#include <variant>

#include "src/types/clip/record_table.hpp"
#include "types/clip/text_clip.hpp"

namespace tavik::types::clip::testing {

using ClipItemProbe = std::variant<TextClip>;

inline const std::string kIdA = "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e";
inline const std::string kPosition =
    R"({"type":"static","value":{"x":{"unit":"px","value":960.0},"y":{"unit":"percent","value":50.0}}})";

inline DimensionValue random_dimension(Gen& g) {
    return g.flag() ? DimensionValue::px(g.f64()) : DimensionValue::percent(g.f64());
}

// Static or keyframed, with 0 to 2 keyframes of any easing's simplest form.
template <class T, class Make>
AnimatableValue<T> random_animatable(Gen& g, Make&& make) {
    if (g.flag()) return Static<T>{make()};
    Animated<T> a;
    for (std::size_t i = g.pick(3); i > 0; --i) {
        a.keyframes.push_back(Keyframe<T>{Time{static_cast<std::int64_t>(g.pick(1000)), 30}, make(),
                                          easing::EaseInOut{}});
    }
    return a;
}

inline AnimatableValue<Position> random_position(Gen& g) {
    return random_animatable<Position>(g, [&] {
        return Position{random_dimension(g), random_dimension(g)};
    });
}
inline AnimatableValue<Scale> random_scale(Gen& g) {
    return random_animatable<Scale>(g, [&] { return Scale{random_dimension(g), random_dimension(g)}; });
}
inline AnimatableValue<double> random_number(Gen& g) {
    return random_animatable<double>(g, [&] { return g.f64(); });
}

inline TextStroke random_stroke(Gen& g) {
    return TextStroke{g.text(), g.f64(), static_cast<StrokePosition>(g.pick(3))};
}
inline TextShadow random_shadow(Gen& g) { return TextShadow{g.text(), g.f64(), g.f64(), g.f64()}; }
inline TextBackground random_background(Gen& g) {
    return TextBackground{g.text(), g.f64(), g.f64()};
}

inline TitleLayer random_layer(Gen& g) {
    if (g.flag()) {
        ShapeLayer s;
        s.id = g.id();
        s.name = g.text();
        s.shape_type = static_cast<ShapeType>(g.pick(2));
        s.fill_color = g.maybe<std::string>([&] { return g.text(); });
        s.stroke = g.maybe<TextStroke>([&] { return random_stroke(g); });
        s.position = random_position(g);
        s.width = g.f64();
        s.height = g.f64();
        s.opacity = random_number(g);
        s.rotation = random_number(g);
        return s;
    }
    TextLayer t;
    t.id = g.id();
    t.name = g.text();
    t.content = g.text();
    t.font_family = g.text();
    t.font_size = g.u32();
    t.font_color = g.text();
    t.bold = g.flag();
    t.italic = g.flag();
    t.text_align = static_cast<TextAlign>(g.pick(3));
    t.position = random_position(g);
    t.opacity = random_number(g);
    t.scale = random_scale(g);
    t.rotation = random_number(g);
    t.stroke = g.maybe<TextStroke>([&] { return random_stroke(g); });
    t.shadow = g.maybe<TextShadow>([&] { return random_shadow(g); });
    t.background = g.maybe<TextBackground>([&] { return random_background(g); });
    t.box_width = g.maybe<double>([&] { return g.f64(); });
    t.box_height = g.maybe<double>([&] { return g.f64(); });
    return t;
}

inline TextMotionStep random_step(Gen& g) {
    return TextMotionStep{static_cast<TextMotionEffect>(g.pick(10)),
                          static_cast<TextMotionUnit>(g.pick(3)),
                          g.maybe<double>([&] { return g.f64(); })};
}

inline TextClip random_clip(Gen& g) {
    TextClip c;
    c.id = g.id();
    c.track_id = g.id();
    c.timeline_in = Time{static_cast<std::int64_t>(g.pick(100000)) - 50000, 1 + g.u32() % 1000};
    c.timeline_out = Time{static_cast<std::int64_t>(g.pick(100000)), 1 + g.u32() % 1000};
    c.content = g.text();
    c.font_family = g.text();
    c.font_size = g.u32();
    c.font_color = g.text();
    c.bold = g.flag();
    c.italic = g.flag();
    c.underline = g.flag();
    c.strikeout = g.flag();
    c.line_height = g.f32();
    c.letter_spacing = g.f32();
    c.font_weight = g.maybe<std::uint16_t>([&] { return static_cast<std::uint16_t>(g.u32()); });
    c.text_align = static_cast<TextAlign>(g.pick(3));
    c.position = random_position(g);
    c.opacity = random_number(g);
    c.scale = random_scale(g);
    c.rotation = random_number(g);
    c.stroke = g.maybe<TextStroke>([&] { return random_stroke(g); });
    c.extra_strokes.resize(g.pick(3));
    for (auto& s : c.extra_strokes) s = random_stroke(g);
    c.shadow = g.maybe<TextShadow>([&] { return random_shadow(g); });
    c.background = g.maybe<TextBackground>([&] { return random_background(g); });
    c.motion = g.maybe<TextMotion>([&] {
        return TextMotion{g.maybe<TextMotionStep>([&] { return random_step(g); }),
                          g.maybe<TextMotionStep>([&] { return random_step(g); }),
                          g.maybe<TextMotionStep>([&] { return random_step(g); })};
    });
    c.layers.resize(g.pick(3));
    for (auto& l : c.layers) l = random_layer(g);
    c.responsive_pins.resize(g.pick(3));
    for (auto& p : c.responsive_pins) {
        p = ResponsivePin{g.id(), g.id(), g.flag(), g.flag(), g.flag(), g.flag(), std::nullopt};
    }
    c.group_id = g.maybe<utils::Uuid>([&] { return g.id(); });
    c.box_width = g.maybe<double>([&] { return g.f64(); });
    c.box_height = g.maybe<double>([&] { return g.f64(); });
    return c;
}

}  // namespace tavik::types::clip::testing

template <>
struct tavik::json::Codec<tavik::types::clip::testing::ClipItemProbe>
    : tavik::json::TaggedEnum<tavik::types::clip::testing::ClipItemProbe, "ClipItem", "type"> {
    static constexpr auto tags = std::array<std::string_view, 1>{"text"};
};
