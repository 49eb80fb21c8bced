#include "preview/descriptor/clip_layers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "preview/text_raster/text_measure.hpp"
#include "fonts/resolver.hpp"
#include "preview/descriptor/opacity.hpp"
#include "preview/title_pins.hpp"
#include "types/sequence.hpp"
#include "types/spatial/transform.hpp"
#include "utils/hex_color.hpp"

namespace tavik::preview::descriptor {
namespace {

using types::clip::CaptionClip;
using types::clip::ShapeLayer;
using types::clip::TextAlign;
using types::clip::TextClip;
using types::clip::TextLayer;

inline constexpr Rgba kOpaqueBlack{0, 0, 0, 1};

SpatialFloats sample_spatial(const types::SpatialOps& ops, std::uint32_t width, std::uint32_t height, double c) {
    return decode_spatial_wire(extract_spatial_wire_at(ops, width, height, c));
}

// The spatial group and the anchor point it puts in frame pixels.
void place(const SpatialFloats& spatial, ActiveTextLayer& layer, std::uint32_t width, std::uint32_t height) {
    apply_spatial(spatial, layer);
    layer.frame_width = width;
    layer.frame_height = height;
    layer.center_x = (spatial.translate_x + 0.5f) * float(width);
    layer.center_y = (spatial.translate_y + 0.5f) * float(height);
}

std::optional<TextShadowSpec> shadow_spec(const std::optional<types::clip::TextShadow>& shadow) {
    if (!shadow) return std::nullopt;
    auto color = utils::color::parse_hex_rgba(shadow->color);
    if (!color) return std::nullopt;
    return TextShadowSpec{*color, float(shadow->offset_x), float(shadow->offset_y), float(shadow->blur)};
}

std::optional<TextBackgroundSpec> background_spec(const std::optional<types::clip::TextBackground>& background) {
    if (!background) return std::nullopt;
    auto color = utils::color::parse_hex_rgba(background->color);
    if (!color) return std::nullopt;
    return TextBackgroundSpec{*color, float(background->padding), float(std::max(0.0, background->corner_radius))};
}

std::vector<TextStrokeSpec> stroke_specs(const std::vector<types::clip::TextStroke>& strokes) {
    std::vector<TextStrokeSpec> specs;
    specs.reserve(strokes.size());
    for (const auto& stroke : strokes) {
        if (auto spec = commands::text_measure::text_stroke_to_spec(stroke)) specs.push_back(*spec);
    }
    return specs;
}

// What every text-bearing item shares: text, resolved family, size, colour
// (white when it does not parse), weight flags, alignment, decorations whose
// colour parses, and a fixed box.
template <class Source>
ActiveTextLayer text_base(const Source& source, std::uint32_t z) {
    ActiveTextLayer layer;
    layer.content = source.content;
    layer.font_family = fonts::resolve_font_family(source.font_family, source.content).family;
    // A size of 0 would lay out nothing the painters can measure.
    layer.font_size = float(std::max<std::uint32_t>(source.font_size, 1));
    layer.fill_color = color_or_white(source.font_color);
    layer.bold = source.bold;
    layer.italic = source.italic;
    layer.align = line_align_from(source.text_align);
    if (source.stroke) layer.stroke = commands::text_measure::text_stroke_to_spec(*source.stroke);
    layer.shadow = shadow_spec(source.shadow);
    layer.background = background_spec(source.background);
    // A box side that is not positive would wrap every glyph onto its own line.
    if (source.box_width && *source.box_width > 0) layer.box_width = float(*source.box_width);
    if (source.box_height && *source.box_height > 0) layer.box_height = float(*source.box_height);
    layer.z_order = z;
    return layer;
}

bool any_step(const types::clip::TextMotion& motion) {
    return motion.enter.has_value() || motion.emphasis.has_value() || motion.exit.has_value();
}

// Text length in UTF-16 units, counted from the UTF-8 bytes: every byte that
// does not continue a sequence is one unit, a four-byte lead one more.
std::uint32_t utf16_length(std::string_view text) {
    std::uint64_t units = 0;
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b & 0xC0) == 0x80) continue;
        units += b >= 0xF0 ? 2 : 1;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(units, std::numeric_limits<std::uint32_t>::max()));
}

bool sets_override(const types::caption::CaptionTextRun& r) {
    return r.scale_x || r.scale_y || r.angle || r.rotation_x || r.rotation_y || r.shear_x || r.shear_y ||
           r.outline_color || r.outline_width || r.outline_width_x || r.outline_width_y || r.blur_radius ||
           r.edge_blur_passes || r.shadow_color || r.shadow_offset_x || r.shadow_offset_y || r.ass_drawing;
}

bool has_run_overrides(const CaptionClip& clip) {
    return clip.ass_clip || clip.ass_origin || std::any_of(clip.text_runs.begin(), clip.text_runs.end(), sets_override);
}

std::optional<TextStrokeSpec> run_outline(const types::caption::CaptionTextRun& run, const ActiveTextLayer& layer) {
    if (!run.outline_color && !run.outline_width && !run.outline_width_x && !run.outline_width_y) return layer.stroke;
    const std::optional<float> clip_x = layer.stroke ? std::optional<float>(layer.stroke->width_x) : std::nullopt;
    const std::optional<float> clip_y = layer.stroke ? std::optional<float>(layer.stroke->width_y) : std::nullopt;
    const float wx = std::clamp(run.outline_width_x.or_else([&] { return run.outline_width; })
                                    .or_else([&] { return clip_x; })
                                    .value_or(0.0f),
                                0.0f, 1000.0f);
    const float wy = std::clamp(run.outline_width_y.or_else([&] { return run.outline_width; })
                                    .or_else([&] { return clip_y; })
                                    .value_or(0.0f),
                                0.0f, 1000.0f);
    if (wx == 0 && wy == 0) return std::nullopt;
    std::optional<Rgba> color;
    if (run.outline_color) {
        if (auto parsed = utils::color::parse_hex_rgba(*run.outline_color)) color = *parsed;
    }
    if (!color && layer.stroke) color = layer.stroke->color;
    return TextStrokeSpec{color.value_or(kOpaqueBlack), std::max(wx, wy), wx, wy, StrokePosition::Outer};
}

std::optional<TextShadowSpec> run_shadow(const types::caption::CaptionTextRun& run, const ActiveTextLayer& layer) {
    if (!run.shadow_color && !run.shadow_offset_x && !run.shadow_offset_y) return layer.shadow;
    const auto& clip = layer.shadow;
    const float ox = run.shadow_offset_x.value_or(clip ? clip->offset_x : 0.0f);
    const float oy = run.shadow_offset_y.value_or(clip ? clip->offset_y : 0.0f);
    if (ox == 0 && oy == 0) return std::nullopt;
    std::optional<Rgba> color;
    if (run.shadow_color) {
        if (auto parsed = utils::color::parse_hex_rgba(*run.shadow_color)) color = *parsed;
    }
    if (!color && clip) color = clip->color;
    return TextShadowSpec{color.value_or(kOpaqueBlack), ox, oy, clip ? clip->blur : 0.0f};
}

// One styled range of a caption, its range cut to the text's `length` UTF-16
// units and its values clamped; a range that covers nothing gives none.
std::optional<TextRunSpec> resolve_text_run(const types::caption::CaptionTextRun& run, const ActiveTextLayer& layer,
                                            std::uint32_t length) {
    TextRunSpec spec;
    spec.start_utf16 = std::min(run.start_utf16, length);
    spec.length_utf16 = std::min(run.length_utf16, length - spec.start_utf16);
    if (spec.length_utf16 == 0) return std::nullopt;
    spec.font_family = fonts::resolve_font_family(run.font_family, layer.content).family;
    spec.fill_color = color_or_white(run.font_color);
    spec.font_size = std::clamp(run.font_size, 1.0f, 1000.0f);
    spec.letter_spacing = std::clamp(run.letter_spacing, -1000.0f, 1000.0f);
    spec.scale_x = std::clamp(run.scale_x.value_or(layer.scale_x), 0.0f, 10000.0f);
    spec.scale_y = std::clamp(run.scale_y.value_or(layer.scale_y), 0.0f, 10000.0f);
    // A caption's angles turn counter-clockwise on screen (\frz); a layer's
    // turn clockwise, as a title's do.
    spec.angle = run.angle ? std::clamp(-*run.angle, -360000.0f, 360000.0f) : layer.angle;
    spec.rotation_x = std::clamp(run.rotation_x.value_or(0.0f), -360000.0f, 360000.0f);
    spec.rotation_y = std::clamp(run.rotation_y.value_or(0.0f), -360000.0f, 360000.0f);
    spec.perspective_play_res_y = std::clamp(run.perspective_play_res_y.value_or(288.0f), 1.0f, 100000.0f);
    spec.shear_x = run.shear_x.value_or(0.0f);
    spec.shear_y = run.shear_y.value_or(0.0f);
    spec.blur_radius = std::clamp(run.blur_radius.value_or(0.0f), 0.0f, 100.0f);
    spec.edge_blur_passes = std::min<std::uint8_t>(run.edge_blur_passes.value_or(0), 127);
    spec.outline = run_outline(run, layer);
    spec.shadow = run_shadow(run, layer);
    spec.bold = run.bold;
    spec.italic = run.italic;
    spec.underline = run.underline;
    spec.strikeout = run.strikeout;
    spec.karaoke = run.karaoke;
    spec.ass_drawing = run.ass_drawing;
    // Drawing coordinates refer to the script size of the cue's clip region.
    if (layer.ass_clip && layer.ass_clip->play_res_x > 0 && layer.ass_clip->play_res_y > 0) {
        spec.play_res_x = layer.ass_clip->play_res_x;
        spec.play_res_y = layer.ass_clip->play_res_y;
    }
    return spec;
}

float horizontal_anchor(TextAlign align) {
    switch (align) {
        case TextAlign::Left: return 0.0f;
        case TextAlign::Right: return 1.0f;
        case TextAlign::Center: break;
    }
    return 0.5f;
}

ActiveShapeLayer shape_layer(const ShapeLayer& shape, std::uint32_t width, std::uint32_t height, std::uint32_t z,
                             double c) {
    ActiveShapeLayer out;
    out.id = shape.id;
    out.width = float(shape.width);
    out.height = float(shape.height);
    apply_spatial(build_title_shape_spatial(shape, width, height, c), out);
    out.opacity = normalized_opacity_at(shape.opacity, c);
    out.shape_type = shape.shape_type;
    out.z_index = z;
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
    return out;
}

// Text clips and title text layers are placed by the same three properties.
template <class Placed>
types::SpatialOps placement_ops(const Placed& placed) {
    types::SpatialOps ops;
    ops.position = placed.position;
    ops.scale = placed.scale;
    ops.rotation = placed.rotation;
    return ops;
}

}  // namespace

SpatialFloats build_text_spatial(const TextClip& clip, std::uint32_t width, std::uint32_t height, double clip_time) {
    return sample_spatial(placement_ops(clip), width, height, clip_time);
}

SpatialFloats build_title_text_spatial(const TextLayer& layer, std::uint32_t width, std::uint32_t height,
                                       double clip_time) {
    return sample_spatial(placement_ops(layer), width, height, clip_time);
}

SpatialFloats build_title_shape_spatial(const ShapeLayer& layer, std::uint32_t width, std::uint32_t height,
                                        double clip_time) {
    types::SpatialOps ops;
    ops.position = layer.position;
    ops.rotation = layer.rotation;
    return sample_spatial(ops, width, height, clip_time);
}

std::vector<ActiveLayer> build_title_layers(const types::Sequence& sequence, const TextClip& clip, std::uint32_t z,
                                            double t) {
    if (!(clip.timeline_in.to_seconds() <= t && t < clip.timeline_out.to_seconds())) return {};
    auto layers = title_clip_to_raw_active_layers_at(clip, sequence.width, sequence.height, z,
                                                     t - clip.timeline_in.to_seconds());
    apply_responsive_pins(layers, clip.responsive_pins, sequence.width, sequence.height);
    return layers;
}

std::vector<ActiveLayer> title_clip_to_raw_active_layers_at(const TextClip& clip, std::uint32_t width,
                                                            std::uint32_t height, std::uint32_t z, double clip_time) {
    const double c = clip_time;
    std::vector<ActiveLayer> layers;
    layers.reserve(clip.layers.size() + 1);
    for (const auto& title_layer : clip.layers) {
        if (const auto* text = std::get_if<TextLayer>(&title_layer)) {
            ActiveTextLayer layer = text_base(*text, z);
            place(build_title_text_spatial(*text, width, height, c), layer, width, height);
            layer.opacity = normalized_opacity_at(text->opacity, c);
            layers.emplace_back(ActiveTextLayerItem{text->id, std::move(layer)});
        } else {
            layers.emplace_back(shape_layer(std::get<ShapeLayer>(title_layer), width, height, z, c));
        }
    }

    ActiveTextLayer own = text_base(clip, z);
    own.underline = clip.underline;
    own.strikeout = clip.strikeout;
    own.line_height = clip.line_height;
    own.letter_spacing = clip.letter_spacing;
    own.font_weight = clip.font_weight;
    own.extra_strokes = stroke_specs(clip.extra_strokes);
    place(build_text_spatial(clip, width, height, c), own, width, height);
    own.opacity = normalized_opacity_at(clip.opacity, c);
    if (clip.motion && any_step(*clip.motion)) {
        // The length is taken exactly before it becomes seconds.
        const double length = (clip.timeline_out - clip.timeline_in).to_seconds();
        own.motion = TextLayerMotion{*clip.motion, float(c), float(length)};
    }
    layers.emplace_back(ActiveTextLayerItem{clip.id, std::move(own)});
    return layers;
}

ActiveTextLayerItem caption_clip_to_active_layer_at_dimensions(const CaptionClip& clip, std::uint32_t width,
                                                               std::uint32_t height, std::uint32_t z,
                                                               double clip_time) {
    const double c = clip_time;
    ActiveTextLayer layer = text_base(clip, z);
    layer.underline = clip.underline;
    layer.strikeout = clip.strikeout;
    layer.caption_layout = true;
    const auto& typography = clip.typography_transform;
    layer.scale_x = std::clamp(typography.scale_x, 0.0f, 10000.0f);
    layer.scale_y = std::clamp(typography.scale_y, 0.0f, 10000.0f);
    layer.angle = std::clamp(-typography.angle, -360000.0f, 360000.0f);
    layer.letter_spacing = typography.spacing;
    layer.line_height = 1;
    layer.ass_clip = clip.ass_clip;
    layer.ass_origin = clip.ass_origin;
    layer.wrap_style = static_cast<std::uint8_t>(clip.wrap_style);
    layer.extra_strokes = stroke_specs(clip.extra_strokes);
    layer.has_run_overrides = has_run_overrides(clip);

    const std::uint32_t length = utf16_length(clip.content);
    layer.runs.reserve(clip.text_runs.size());
    for (const auto& run : clip.text_runs) {
        if (auto spec = resolve_text_run(run, layer, length)) layer.runs.push_back(std::move(*spec));
    }
    // Karaoke is drawn only by the glyph-level rasteriser, which scales and
    // turns the glyphs itself; the spatial group then leaves them alone so
    // they are not scaled or turned twice.
    const bool karaoke = std::any_of(layer.runs.begin(), layer.runs.end(), [](const TextRunSpec& r) {
        return r.karaoke.has_value();
    });
    layer.transformed = layer.has_run_overrides || karaoke;

    types::SpatialOps ops;
    ops.position = clip.position;
    if (!layer.transformed) {
        ops.scale = types::Static<types::Scale>{
            {types::DimensionValue::percent(layer.scale_x), types::DimensionValue::percent(layer.scale_y)}};
        ops.rotation = types::Static<double>{double(layer.angle)};
    }
    SpatialFloats spatial = sample_spatial(ops, width, height, c);
    spatial.anchor_x = horizontal_anchor(clip.text_align);
    spatial.anchor_y = clip.vertical_anchor;
    place(spatial, layer, width, height);

    if (!layer.box_width && clip.wrap_width_percent && *clip.wrap_width_percent > 0) {
        layer.wrap_width = float(*clip.wrap_width_percent / 100.0 * width);
    }
    layer.opacity = 1;
    ActiveTextLayerItem item{clip.id, std::move(layer)};
    item.caption = true;
    item.pixel_pivot = true;
    return item;
}

}  // namespace tavik::preview::descriptor
