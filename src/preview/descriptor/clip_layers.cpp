#include "preview/descriptor/clip_layers.hpp"

#include <algorithm>

#include "commands/text_measure.hpp"
#include "effects/animation_resolve.hpp"
#include "fonts/resolver.hpp"
#include "utils/color.hpp"

namespace tavik::preview::descriptor {
namespace {

using effects::position_fraction;
using effects::sample_animatable_f64;
using effects::sample_animatable_mapped_f64;
using effects::size_fraction;

struct Placement {
    float position_x = 0;
    float position_y = 0;
    float scale_x = 1;
    float scale_y = 1;
    float rotation = 0;
    float opacity = 1;
};

Placement place(const types::AnimatableValue<types::Position>& position, const types::AnimatableValue<types::Scale>* scale,
                const types::AnimatableValue<double>* rotation, const types::AnimatableValue<double>* opacity,
                std::uint32_t width, std::uint32_t height, double s) {
    Placement p;
    p.position_x = float(sample_animatable_mapped_f64(position, s, 0.0, [width](const types::Position& v) {
        return position_fraction(v.x, width);
    }));
    p.position_y = float(sample_animatable_mapped_f64(position, s, 0.0, [height](const types::Position& v) {
        return position_fraction(v.y, height);
    }));
    if (scale != nullptr) {
        p.scale_x = float(sample_animatable_mapped_f64(*scale, s, 1.0, [width](const types::Scale& v) {
            return size_fraction(v.width, width);
        }));
        p.scale_y = float(sample_animatable_mapped_f64(*scale, s, 1.0, [height](const types::Scale& v) {
            return size_fraction(v.height, height);
        }));
    }
    if (rotation != nullptr) p.rotation = float(sample_animatable_f64(*rotation, s));
    if (opacity != nullptr) p.opacity = std::clamp(float(sample_animatable_f64(*opacity, s)), 0.0f, 1.0f);
    return p;
}

void apply(const Placement& p, ActiveTextLayer& layer, std::uint32_t width, std::uint32_t height) {
    layer.position_x = p.position_x;
    layer.position_y = p.position_y;
    layer.spatial_scale_x = p.scale_x;
    layer.spatial_scale_y = p.scale_y;
    layer.rotation = p.rotation;
    layer.opacity = p.opacity;
    layer.frame_width = width;
    layer.frame_height = height;
    layer.center_x = (p.position_x + 0.5f) * float(width);
    layer.center_y = (p.position_y + 0.5f) * float(height);
}

template <class Source>
void decorate(const Source& source, ActiveTextLayer& layer) {
    if (source.stroke) layer.stroke = commands::text_measure::text_stroke_to_spec(*source.stroke);
    if (source.shadow) {
        if (auto color = utils::color::parse_hex_rgba(source.shadow->color)) {
            layer.shadow = TextShadowSpec{*color, float(source.shadow->offset_x), float(source.shadow->offset_y),
                                          float(source.shadow->blur)};
        }
    }
    if (source.background) {
        if (auto color = utils::color::parse_hex_rgba(source.background->color)) {
            layer.background = TextBackgroundSpec{*color, float(source.background->padding),
                                                  float(std::max(0.0, source.background->corner_radius))};
        }
    }
    if (source.box_width && *source.box_width > 0) layer.box_width = float(*source.box_width);
    if (source.box_height && *source.box_height > 0) layer.box_height = float(*source.box_height);
}

template <class Source>
ActiveTextLayer text_base(const Source& source) {
    ActiveTextLayer layer;
    layer.content = source.content;
    layer.font_family = fonts::resolve_font_family(source.font_family, source.content).family;
    layer.font_size = float(std::max<std::uint32_t>(source.font_size, 1));
    layer.fill_color = color_or_white(source.font_color);
    layer.bold = source.bold;
    layer.italic = source.italic;
    layer.align = line_align_from(source.text_align);
    decorate(source, layer);
    return layer;
}

// One styled range of a caption, with the layer's values where the run has
// none; a colour that does not parse falls back as every painter does.
TextRunSpec run_spec(const types::caption::CaptionTextRun& run, const ActiveTextLayer& layer) {
    TextRunSpec spec;
    spec.start_utf16 = run.start_utf16;
    spec.length_utf16 = run.length_utf16;
    spec.font_family = run.font_family.empty() ? layer.font_family
                                               : fonts::resolve_font_family(run.font_family, layer.content).family;
    spec.font_size = std::clamp(run.font_size > 0 ? run.font_size : layer.font_size, 1.0f, 1000.0f);
    spec.fill_color = run.font_color.empty() ? layer.fill_color : color_or_white(run.font_color);
    spec.bold = run.bold;
    spec.italic = run.italic;
    spec.underline = run.underline;
    spec.strikeout = run.strikeout;
    spec.letter_spacing = std::clamp(run.letter_spacing, -1000.0f, 1000.0f);
    spec.scale_x = std::clamp(run.scale_x.value_or(layer.scale_x), 0.0f, 10000.0f);
    spec.scale_y = std::clamp(run.scale_y.value_or(layer.scale_y), 0.0f, 10000.0f);
    spec.angle = std::clamp(run.angle.value_or(0.0f), -360000.0f, 360000.0f);
    spec.rotation_x = run.rotation_x.value_or(0.0f);
    spec.rotation_y = run.rotation_y.value_or(0.0f);
    spec.perspective_play_res_y = std::clamp(run.perspective_play_res_y.value_or(288.0f), 1.0f, 100000.0f);
    spec.shear_x = run.shear_x.value_or(0.0f);
    spec.shear_y = run.shear_y.value_or(0.0f);
    spec.blur_radius = std::clamp(run.blur_radius.value_or(0.0f), 0.0f, 100.0f);
    spec.edge_blur_passes = std::min<std::uint8_t>(run.edge_blur_passes.value_or(0), 127);
    if (run.outline_color) {
        const float w = run.outline_width.value_or(0.0f);
        const float wx = run.outline_width_x.value_or(w);
        const float wy = run.outline_width_y.value_or(w);
        spec.outline = TextStrokeSpec{color_or_white(*run.outline_color), std::max(wx, wy), wx, wy,
                                      StrokePosition::Center};
    } else {
        spec.outline = layer.stroke;
    }
    if (run.shadow_color) {
        spec.shadow = TextShadowSpec{color_or_white(*run.shadow_color), run.shadow_offset_x.value_or(0.0f),
                                     run.shadow_offset_y.value_or(0.0f), 0.0f};
    } else {
        spec.shadow = layer.shadow;
    }
    spec.karaoke = run.karaoke;
    spec.ass_drawing = run.ass_drawing;
    if (layer.ass_clip && layer.ass_clip->play_res_x > 0 && layer.ass_clip->play_res_y > 0) {
        spec.play_res_x = layer.ass_clip->play_res_x;
        spec.play_res_y = layer.ass_clip->play_res_y;
    }
    return spec;
}

}  // namespace

std::vector<ActiveLayer> title_clip_to_raw_active_layers_at(const types::clip::TextClip& clip, std::uint32_t width,
                                                            std::uint32_t height, double time_origin,
                                                            double clip_time) {
    const double s = clip_time - time_origin;
    std::vector<ActiveLayer> layers;
    layers.reserve(clip.layers.size() + 1);
    for (const auto& title_layer : clip.layers) {
        if (const auto* text = std::get_if<types::clip::TextLayer>(&title_layer)) {
            ActiveTextLayer layer = text_base(*text);
            apply(place(text->position, &text->scale, &text->rotation, &text->opacity, width, height, s), layer, width,
                  height);
            layers.emplace_back(ActiveTextLayerItem{text->id, std::move(layer)});
            continue;
        }
        const auto& shape = std::get<types::clip::ShapeLayer>(title_layer);
        const Placement p = place(shape.position, nullptr, &shape.rotation, &shape.opacity, width, height, s);
        ActiveShapeLayer out;
        out.id = shape.id;
        out.width = float(shape.width);
        out.height = float(shape.height);
        out.rotation = p.rotation;
        out.position_x = p.position_x;
        out.position_y = p.position_y;
        out.opacity = p.opacity;
        out.shape_type = shape.shape_type;
        if (shape.fill_color) {
            if (auto fill = utils::color::parse_hex_rgba(*shape.fill_color)) out.fill = *fill;
        }
        if (shape.stroke) {
            if (auto color = utils::color::parse_hex_rgba(shape.stroke->color)) {
                out.stroke_color = *color;
                out.stroke_width = float(shape.stroke->width);
                out.stroke_position = shape.stroke->position;
            }
        }
        layers.emplace_back(std::move(out));
    }

    ActiveTextLayer own = text_base(clip);
    own.underline = clip.underline;
    own.strikeout = clip.strikeout;
    own.line_height = clip.line_height;
    own.letter_spacing = clip.letter_spacing;
    own.font_weight = clip.font_weight;
    for (const auto& stroke : clip.extra_strokes) {
        if (auto spec = commands::text_measure::text_stroke_to_spec(stroke)) own.extra_strokes.push_back(*spec);
    }
    apply(place(clip.position, &clip.scale, &clip.rotation, &clip.opacity, width, height, s), own, width, height);
    if (clip.motion) {
        const double length = (clip.timeline_out - clip.timeline_in).to_seconds();
        own.motion = TextLayerMotion{*clip.motion, float(s), float(length)};
    }
    layers.emplace_back(ActiveTextLayerItem{clip.id, std::move(own)});
    return layers;
}

ActiveLayer caption_clip_to_active_layer_at_dimensions(const types::clip::CaptionClip& clip, std::uint32_t width,
                                                       std::uint32_t height, double time_origin, double clip_time) {
    const double s = clip_time - time_origin;
    ActiveTextLayer layer = text_base(clip);
    layer.underline = clip.underline;
    layer.strikeout = clip.strikeout;
    layer.caption_layout = true;
    layer.scale_x = clip.typography_transform.scale_x;
    layer.scale_y = clip.typography_transform.scale_y;
    layer.letter_spacing = clip.typography_transform.spacing;
    layer.angle = clip.typography_transform.angle;
    layer.ass_clip = clip.ass_clip;
    layer.ass_origin = clip.ass_origin;
    layer.wrap_style = static_cast<std::uint8_t>(clip.wrap_style);
    if (!layer.box_width && clip.wrap_width_percent && *clip.wrap_width_percent > 0) {
        layer.wrap_width = float(*clip.wrap_width_percent / 100.0 * width);
    }
    for (const auto& stroke : clip.extra_strokes) {
        if (auto spec = commands::text_measure::text_stroke_to_spec(stroke)) layer.extra_strokes.push_back(*spec);
    }
    apply(place(clip.position, nullptr, nullptr, nullptr, width, height, s), layer, width, height);
    layer.anchor_y = clip.vertical_anchor;
    layer.runs.reserve(clip.text_runs.size());
    for (const auto& run : clip.text_runs) layer.runs.push_back(run_spec(run, layer));
    // Karaoke, drawings, turned, sheared, scaled or blurred glyphs and clip
    // regions are drawn only by the transformed rasteriser.
    const bool runs_transformed = std::any_of(layer.runs.begin(), layer.runs.end(), [](const TextRunSpec& r) {
        return r.karaoke || r.ass_drawing || r.angle != 0 || r.rotation_x != 0 || r.rotation_y != 0 || r.shear_x != 0 ||
               r.shear_y != 0 || r.blur_radius != 0 || r.edge_blur_passes != 0 || r.scale_x != 100 || r.scale_y != 100;
    });
    layer.transformed = runs_transformed || layer.ass_clip.has_value() || layer.angle != 0 || layer.scale_x != 100 ||
                        layer.scale_y != 100;
    if (clip.motion) {
        const double length = (clip.timeline_out - clip.timeline_in).to_seconds();
        layer.motion = TextLayerMotion{*clip.motion, float(s), float(length)};
    }
    ActiveTextLayerItem item{clip.id, std::move(layer)};
    item.caption = true;
    item.pixel_pivot = true;
    return item;
}

}  // namespace tavik::preview::descriptor
