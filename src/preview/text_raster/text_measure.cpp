#include "preview/text_raster/text_measure.hpp"
#include "utils/json/value.hpp"

#include "fonts/resolver.hpp"
#include "utils/hex_color.hpp"

namespace tavik::commands::text_measure {

namespace {

std::optional<float> narrowed(const std::optional<double>& value) {
    if (!value) return std::nullopt;
    return float(*value);
}

}  // namespace

std::optional<tavik::preview::TextStrokeSpec> text_stroke_to_spec(const types::clip::TextStroke& stroke) {
    auto color = utils::color::parse_hex_rgba(stroke.color);
    if (!color) return std::nullopt;
    const float width = float(stroke.width);
    return tavik::preview::TextStrokeSpec{*color, width, width, width, stroke.position};
}

tavik::preview::ActiveTextLayer active_text_layer_from_request(MeasureTextRasterRequest request) {
    tavik::preview::ActiveTextLayer layer;
    layer.font_family = fonts::resolve_font_family(request.font_family, request.content).family;
    layer.content = std::move(request.content);
    layer.font_size = float(request.font_size);
    layer.fill_color = tavik::preview::color_or_white(request.font_color);
    layer.bold = request.bold;
    layer.italic = request.italic;
    layer.underline = request.underline;
    layer.strikeout = request.strikeout;
    layer.line_height = request.line_height;
    layer.letter_spacing = request.letter_spacing;
    layer.font_weight = request.font_weight;
    layer.align = tavik::preview::line_align_from(request.text_align);
    if (request.stroke) layer.stroke = text_stroke_to_spec(*request.stroke);
    for (const auto& stroke : request.extra_strokes) {
        if (auto spec = text_stroke_to_spec(stroke)) layer.extra_strokes.push_back(*spec);
    }
    if (request.shadow) {
        if (auto color = utils::color::parse_hex_rgba(request.shadow->color)) {
            layer.shadow = tavik::preview::TextShadowSpec{*color, float(request.shadow->offset_x),
                                                   float(request.shadow->offset_y), float(request.shadow->blur)};
        }
    }
    if (request.background) {
        if (auto color = utils::color::parse_hex_rgba(request.background->color)) {
            // The plate's corner radius is not carried: it does not change the size.
            layer.background = tavik::preview::TextBackgroundSpec{*color, float(request.background->padding), 0};
        }
    }
    layer.box_width = narrowed(request.box_width);
    layer.box_height = narrowed(request.box_height);
    return layer;
}

}  // namespace tavik::commands::text_measure

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::text_measure::MeasureTextRasterRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::text_measure::TextRasterMeasure);
