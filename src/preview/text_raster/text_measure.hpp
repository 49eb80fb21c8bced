#pragma once
// The request and answer of measure_text_raster (the size and anchor of
// styled text as the title renderer draws it, for the page to lay titles
// out) and the text layer a request draws as. The frame descriptor turns a
// title's strokes the same way; the measuring itself is
// text_measure_commands.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "preview/text_layer.hpp"
#include "types/clip/text.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::text_measure {

struct MeasureTextRasterRequest {
    std::string content;
    std::string font_family;
    double font_size = 0;
    std::string font_color;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    float line_height = 1;
    float letter_spacing = 0;
    std::optional<std::uint16_t> font_weight;
    types::clip::TextAlign text_align = types::clip::TextAlign::Left;
    std::optional<types::clip::TextStroke> stroke;
    std::vector<types::clip::TextStroke> extra_strokes;
    std::optional<types::clip::TextShadow> shadow;
    std::optional<types::clip::TextBackground> background;
    std::optional<double> box_width;
    std::optional<double> box_height;
};

struct TextRasterMeasure {
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    float anchor_x_px = 0;
    float anchor_y_px = 0;
    friend bool operator==(const TextRasterMeasure&, const TextRasterMeasure&) = default;
};

std::optional<tavik::preview::TextStrokeSpec> text_stroke_to_spec(const types::clip::TextStroke& stroke);
tavik::preview::ActiveTextLayer active_text_layer_from_request(MeasureTextRasterRequest request);

}  // namespace tavik::commands::text_measure

template <>
struct tavik::json::Codec<tavik::commands::text_measure::MeasureTextRasterRequest>
    : tavik::json::Record<tavik::commands::text_measure::MeasureTextRasterRequest, "MeasureTextRasterRequest"> {
    using S = tavik::commands::text_measure::MeasureTextRasterRequest;
    static constexpr auto fields = std::tuple{
        field<"content">(&S::content),
        field<"fontFamily">(&S::font_family),
        field<"fontSize">(&S::font_size),
        field<"fontColor">(&S::font_color),
        field<"bold">(&S::bold),
        field<"italic">(&S::italic),
        field<"underline">(&S::underline),
        field<"strikeout">(&S::strikeout),
        field<"lineHeight">(&S::line_height),
        field<"letterSpacing">(&S::letter_spacing),
        field<"fontWeight">(&S::font_weight).skip_if_absent(),
        field<"textAlign">(&S::text_align),
        field<"stroke">(&S::stroke).skip_if_absent(),
        field<"extraStrokes">(&S::extra_strokes).with_default(),
        field<"shadow">(&S::shadow).skip_if_absent(),
        field<"background">(&S::background).skip_if_absent(),
        field<"boxWidth">(&S::box_width).skip_if_absent(),
        field<"boxHeight">(&S::box_height).skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::text_measure::TextRasterMeasure>
    : tavik::json::Record<tavik::commands::text_measure::TextRasterMeasure, "TextRasterMeasure"> {
    using S = tavik::commands::text_measure::TextRasterMeasure;
    static constexpr auto fields = std::tuple{
        field<"widthPx">(&S::width_px),
        field<"heightPx">(&S::height_px),
        field<"anchorXPx">(&S::anchor_x_px),
        field<"anchorYPx">(&S::anchor_y_px),
    };
};

// Compiled once, in text_measure.cpp.
TAVIK_JSON_EXTERN(tavik::commands::text_measure::MeasureTextRasterRequest);
TAVIK_JSON_EXTERN(tavik::commands::text_measure::TextRasterMeasure);
