#pragma once
// A preview text layer ready to draw, and the native text rasteriser that
// draws it (Pango and cairo over FreeType, HarfBuzz and fontconfig).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "utils/color.hpp"

namespace tavik::preview {

using utils::color::Rgba;

enum class TextAlignment : std::uint8_t { Left, Center, Right };
enum class StrokePlacement : std::uint8_t { Inner, Center, Outer };

struct TextStrokeSpec {
    Rgba color{1, 1, 1, 1};
    float width = 0;
    float width_x = 0;  // horizontal and vertical widths, equal for text outlines
    float width_y = 0;
    StrokePlacement placement = StrokePlacement::Center;
    friend bool operator==(const TextStrokeSpec&, const TextStrokeSpec&) = default;
};

struct TextShadowSpec {
    Rgba color{0, 0, 0, 1};
    float offset_x = 0;
    float offset_y = 0;
    float blur = 0;
    friend bool operator==(const TextShadowSpec&, const TextShadowSpec&) = default;
};

struct TextPlateSpec {
    Rgba color{0, 0, 0, 1};
    float padding = 0;
    float corner_radius = 0;
    friend bool operator==(const TextPlateSpec&, const TextPlateSpec&) = default;
};

struct ActiveTextLayer {
    std::string text;
    std::string font_family = "Helvetica";
    float font_size = 12;  // pixels
    Rgba color{1, 1, 1, 1};
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    float line_height = 1;
    float letter_spacing = 0;
    std::optional<std::uint16_t> font_weight;
    TextAlignment alignment = TextAlignment::Left;
    std::optional<TextStrokeSpec> stroke;
    std::vector<TextStrokeSpec> extra_strokes;
    std::optional<TextShadowSpec> shadow;
    std::optional<TextPlateSpec> background;
    std::optional<float> box_width;
    std::optional<float> wrap_width;
    std::optional<float> box_height;
    float anchor_x = 0.5f;  // fractions of the text block
    float anchor_y = 0.5f;
    friend bool operator==(const ActiveTextLayer&, const ActiveTextLayer&) = default;
};

struct CaptionBitmap {
    std::vector<std::uint8_t> pixels;  // premultiplied BGRA rows, width * 4 bytes each
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float anchor_x = 0;  // the layer's anchor inside the bitmap
    float anchor_y = 0;
};

struct MetalPreviewError {
    std::string message;
    const std::string& to_string() const { return message; }
};

// Draws the layer at `scale`: wrapped to its box width when it has one, else
// to its wrap width, else in its own lines; outlines, shadow and plate grow
// the bitmap around the text block, whose centre is the anchor.
std::expected<CaptionBitmap, MetalPreviewError> rasterize_caption_bitmap(const ActiveTextLayer& layer,
                                                                        float scale);

}  // namespace tavik::preview
