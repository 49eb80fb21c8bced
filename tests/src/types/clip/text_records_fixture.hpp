#pragma once
// The text records for tests: random records built on the shared generator,
// and the tagged wrappers that read a record as a clip item or an edit
// command hands it over (the record's entries are the tagged object's).

#include <cstdint>
#include <string>
#include <variant>

#include "src/types/record_gen.hpp"
#include "src/types/record_table.hpp"
#include "types/clip/text_clip.hpp"

namespace tavik::types::clip::testing {

using types::testing::expect_round_trip;
using types::testing::Gen;

using Probe =
    std::variant<TextStroke, TextBackground, TextStyle, TextMotionStep, TextMotion, ResponsivePin>;
using ClipItemProbe = std::variant<TextClip>;

inline std::uint32_t make_u32(Gen& g) {
    static constexpr std::uint32_t kEdges[] = {0, 1, 24, 65535, 65536, 4294967295u};
    return g.coin() ? kEdges[g.pick(6)] : static_cast<std::uint32_t>(g.pick(1 << 30)) * 4;
}

template <class T, class Make>
std::optional<T> maybe(Gen& g, Make&& make) {
    return g.coin() ? std::optional<T>(make()) : std::nullopt;
}

inline TextStroke make_stroke(Gen& g) {
    return TextStroke{g.make<std::string>(), g.make<double>(),
                      static_cast<StrokePosition>(g.pick(3))};
}
inline TextShadow make_shadow(Gen& g) {
    return TextShadow{g.make<std::string>(), g.make<double>(), g.make<double>(), g.make<double>()};
}
inline TextBackground make_background(Gen& g) {
    return TextBackground{g.make<std::string>(), g.make<double>(), g.make<double>()};
}
inline std::vector<TextStroke> make_strokes(Gen& g) {
    std::vector<TextStroke> list(static_cast<std::size_t>(g.pick(4)));
    for (auto& s : list) s = make_stroke(g);
    return list;
}

inline TextStyle make_style(Gen& g) {
    TextStyle s;
    s.id = utils::Uuid::v4();
    s.name = g.make<std::string>();
    s.font_family = g.make<std::string>();
    s.font_size = make_u32(g);
    s.font_color = g.make<std::string>();
    s.bold = g.coin();
    s.italic = g.coin();
    s.text_align = static_cast<TextAlign>(g.pick(3));
    s.stroke = maybe<TextStroke>(g, [&] { return make_stroke(g); });
    s.shadow = maybe<TextShadow>(g, [&] { return make_shadow(g); });
    s.background = maybe<TextBackground>(g, [&] { return make_background(g); });
    return s;
}

inline TextMotionStep make_step(Gen& g) {
    return TextMotionStep{static_cast<TextMotionEffect>(g.pick(10)),
                          static_cast<TextMotionUnit>(g.pick(3)), g.make<std::optional<double>>()};
}
inline TextMotion make_motion(Gen& g) {
    const auto step = [&] { return make_step(g); };
    return TextMotion{maybe<TextMotionStep>(g, step), maybe<TextMotionStep>(g, step),
                      maybe<TextMotionStep>(g, step)};
}

inline ResponsivePin make_pin(Gen& g) {
    return ResponsivePin{
        utils::Uuid::v4(),
        utils::Uuid::v4(),
        g.coin(),
        g.coin(),
        g.coin(),
        g.coin(),
        maybe<ResponsivePinReference>(g, [&] {
            ResponsivePinReference r;
            for (double* d :
                 {&r.child_center_x, &r.child_center_y, &r.child_width, &r.child_height,
                  &r.parent_center_x, &r.parent_center_y, &r.parent_width, &r.parent_height,
                  &r.parent_scale_x, &r.parent_scale_y, &r.parent_rotation_degrees}) {
                g.make(*d);
            }
            return r;
        })};
}

inline TitleLayer make_layer(Gen& g) {
    if (g.coin()) {
        ShapeLayer s;
        s.id = utils::Uuid::v4();
        g.make(s.name);
        s.shape_type = static_cast<ShapeType>(g.pick(2));
        g.make(s.fill_color);
        s.stroke = maybe<TextStroke>(g, [&] { return make_stroke(g); });
        g.make(s.position), g.make(s.width), g.make(s.height), g.make(s.opacity),
            g.make(s.rotation);
        return s;
    }
    TextLayer t;
    t.id = utils::Uuid::v4();
    g.make(t.name), g.make(t.content), g.make(t.font_family);
    t.font_size = make_u32(g);
    g.make(t.font_color), g.make(t.bold), g.make(t.italic);
    t.text_align = static_cast<TextAlign>(g.pick(3));
    g.make(t.position), g.make(t.opacity), g.make(t.scale), g.make(t.rotation);
    t.stroke = maybe<TextStroke>(g, [&] { return make_stroke(g); });
    t.shadow = maybe<TextShadow>(g, [&] { return make_shadow(g); });
    t.background = maybe<TextBackground>(g, [&] { return make_background(g); });
    g.make(t.box_width), g.make(t.box_height);
    return t;
}
inline std::vector<TitleLayer> make_layers(Gen& g) {
    std::vector<TitleLayer> list(static_cast<std::size_t>(g.pick(4)));
    for (auto& l : list) l = make_layer(g);
    return list;
}

// Single-precision fields take values whose shortest text is also the
// double's, so the value tree and the compact text hold the same number.
inline float make_f32(Gen& g) {
    static constexpr float kValues[] = {0.0f, -0.0f, 1.0f, 1.5f, -0.25f, 3.0f, 1024.0f, 0.125f};
    return kValues[g.pick(8)];
}

inline TextClip make_clip(Gen& g) {
    TextClip c;
    c.id = utils::Uuid::v4();
    c.track_id = utils::Uuid::v4();
    g.make(c.timeline_in), g.make(c.timeline_out);
    g.make(c.content), g.make(c.font_family);
    c.font_size = make_u32(g);
    g.make(c.font_color), g.make(c.bold), g.make(c.italic), g.make(c.underline),
        g.make(c.strikeout);
    c.line_height = make_f32(g);
    c.letter_spacing = make_f32(g);
    c.font_weight =
        maybe<std::uint16_t>(g, [&] { return static_cast<std::uint16_t>(make_u32(g)); });
    c.text_align = static_cast<TextAlign>(g.pick(3));
    g.make(c.position), g.make(c.opacity), g.make(c.scale), g.make(c.rotation);
    c.stroke = maybe<TextStroke>(g, [&] { return make_stroke(g); });
    c.extra_strokes = make_strokes(g);
    c.shadow = maybe<TextShadow>(g, [&] { return make_shadow(g); });
    c.background = maybe<TextBackground>(g, [&] { return make_background(g); });
    c.motion = maybe<TextMotion>(g, [&] { return make_motion(g); });
    c.layers = make_layers(g);
    c.responsive_pins.resize(static_cast<std::size_t>(g.pick(3)));
    for (auto& p : c.responsive_pins) p = make_pin(g);
    c.group_id = maybe<utils::Uuid>(g, [] { return utils::Uuid::v4(); });
    g.make(c.box_width), g.make(c.box_height);
    return c;
}

}  // namespace tavik::types::clip::testing

template <>
struct tavik::json::Codec<tavik::types::clip::testing::Probe>
    : tavik::json::TaggedEnum<tavik::types::clip::testing::Probe, "Probe", "type"> {
    static constexpr auto tags =
        std::array<std::string_view, 6>{"stroke", "background", "style", "step", "motion", "pin"};
};

template <>
struct tavik::json::Codec<tavik::types::clip::testing::ClipItemProbe>
    : tavik::json::TaggedEnum<tavik::types::clip::testing::ClipItemProbe, "ClipItem", "type"> {
    static constexpr auto tags = std::array<std::string_view, 1>{"text"};
};
