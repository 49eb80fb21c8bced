#pragma once
// The text rasteriser's input and output: one text layer of one frame,
// resolved to plain numbers (pixels, degrees, fractions, straight RGBA
// colours), and the premultiplied BGRA bitmap a painter makes of it.
// Producers build layers from `ActiveTextLayer{}` or fill every field; the
// painters only read them.
//
// Text offsets (`start_utf16`, karaoke words) count UTF-16 code units of
// `content`, as the caption model does.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/caption/ass_clip.hpp"
#include "types/caption/ass_origin.hpp"
#include "types/caption/text_run.hpp"
#include "types/clip/text.hpp"
#include "types/clip/text_motion.hpp"
#include "utils/hex_color.hpp"

namespace tavik::preview {

using utils::color::Rgba;
using types::clip::StrokePosition;

inline constexpr Rgba kOpaqueWhite{1, 1, 1, 1};

enum class LineAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

// Text clips align "center", "left" or "right".
LineAlign line_align_from(types::clip::TextAlign align);

struct TextStrokeSpec {
    Rgba color{1, 1, 1, 1};
    float width = 0;
    // Horizontal and vertical widths; text-clip strokes repeat `width` here,
    // ASS borders may differ per axis.
    float width_x = 0;
    float width_y = 0;
    StrokePosition position = StrokePosition::Center;
    friend bool operator==(const TextStrokeSpec&, const TextStrokeSpec&) = default;
};

struct TextShadowSpec {
    Rgba color{0, 0, 0, 1};
    float offset_x = 0;
    float offset_y = 0;
    float blur = 0;
    friend bool operator==(const TextShadowSpec&, const TextShadowSpec&) = default;
};

struct TextBackgroundSpec {
    Rgba color{0, 0, 0, 1};
    float padding = 0;
    float corner_radius = 0;  // not below 0
    friend bool operator==(const TextBackgroundSpec&, const TextBackgroundSpec&) = default;
};

// One resolved layer of the title a text belongs to. The text painters do
// not read it; it travels with the layer for the title producer.
struct ResolvedTitleLayer {
    std::string text;
    std::string font_family;
    std::optional<TextShadowSpec> shadow;
    std::array<float, 4> style{0, 0, 0, 0};
    std::optional<TextStrokeSpec> stroke;
    std::optional<TextBackgroundSpec> background;
    std::uint32_t extra = 0;
    friend bool operator==(const ResolvedTitleLayer&, const ResolvedTitleLayer&) = default;
};

// A text clip's motion with the instant the layer was sampled at.
struct TextLayerMotion {
    types::clip::TextMotion motion;
    float sample_time = 0;  // seconds into the clip
    float clip_length = 0;  // seconds
    friend bool operator==(const TextLayerMotion&, const TextLayerMotion&) = default;
};

// One styled range of `content`, already resolved against the layer and
// clamped by its producer (ranges in the comments).
struct TextRunSpec {
    std::string font_family;
    std::optional<types::caption::CaptionKaraoke> karaoke;
    // Replaces the run's glyphs with a vector drawing.
    std::optional<types::caption::CaptionAssDrawing> ass_drawing;
    float play_res_x = 384;  // script size the drawing coordinates refer to
    float play_res_y = 288;
    std::optional<TextShadowSpec> shadow;
    std::optional<TextStrokeSpec> outline;
    Rgba fill_color{1, 1, 1, 1};
    std::uint32_t start_utf16 = 0;
    std::uint32_t length_utf16 = 0;
    float font_size = 12;         // 1..1000
    float letter_spacing = 0;     // -1000..1000
    float scale_x = 100;          // percent, 0..10000
    float scale_y = 100;
    float angle = 0;              // degrees, -360000..360000
    float rotation_x = 0;
    float rotation_y = 0;
    float perspective_play_res_y = 288;  // 1..100000
    float shear_x = 0;
    float shear_y = 0;
    float blur_radius = 0;  // 0..100
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    std::uint8_t edge_blur_passes = 0;  // 0..127
    friend bool operator==(const TextRunSpec&, const TextRunSpec&) = default;
};

struct ActiveTextLayer {
    std::optional<TextLayerMotion> motion;
    std::string content;  // a line feed separates paragraphs
    std::string font_family = "Helvetica";
    std::vector<TextRunSpec> runs;  // empty: one style for the whole text
    std::vector<TextStrokeSpec> extra_strokes;
    std::vector<ResolvedTitleLayer> title_layers;
    std::optional<types::caption::CaptionAssClip> ass_clip;
    std::optional<TextShadowSpec> shadow;
    std::optional<float> box_width;   // wraps at it; the layout is exactly this wide
    std::optional<float> wrap_width;  // wraps at it; the layout shrinks to its widest line
    std::optional<float> box_height;
    std::optional<TextStrokeSpec> stroke;
    std::array<float, 4> producer_quad{0, 0, 0, 0};  // carried for the producer, never read here
    Rgba fill_color{1, 1, 1, 1};
    // The caption's rotation origin (\org) in script coordinates.
    std::optional<types::caption::CaptionAssOrigin> ass_origin;
    std::optional<TextBackgroundSpec> background;
    std::optional<std::uint16_t> font_weight;  // the bold face is chosen by `bold` alone
    float font_size = 12;                      // pixels
    float line_height = 1;                     // not above 0 counts as 1
    float letter_spacing = 0;                  // pixels per character
    float scale_x = 100;                       // percent
    float scale_y = 100;
    float angle = 0;  // degrees about z
    // The anchor point in the frame, pixels:
    // ((position_x + 0.5) × frame_width, (position_y + 0.5) × frame_height).
    float center_x = 0;
    float center_y = 0;
    std::uint32_t frame_width = 1;
    std::uint32_t frame_height = 1;
    // The spatial group, decoded from the descriptor's spatial wire.
    float rotation = 0;  // degrees
    float spatial_scale_x = 1;
    float spatial_scale_y = 1;
    float anchor_x = 0.5f;  // fractions of the layer's bitmap
    float anchor_y = 0.5f;
    float position_x = 0;  // anchor offset from the frame centre, fractions of the frame
    float position_y = 0;
    float crop_x = 0;
    float crop_y = 0;
    float crop_width = 1;
    float crop_height = 1;
    float opacity = 1;
    std::uint32_t z_order = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    bool transformed = false;     // needs the transformed rasteriser
    // A caption whose runs (or ASS clip or origin) set their own geometry or
    // outline and shadow; its spatial group then carries no typography.
    bool has_run_overrides = false;
    bool caption_layout = false;  // `box_height` frames the block, placed in it by `anchor_y`
    LineAlign align = LineAlign::Left;
    std::uint8_t wrap_style = 1;  // ASS WrapStyle: 0 and 3 balanced, 1 greedy, 2 none
    bool aux_flag = false;        // carried for the producer, never read here
    friend bool operator==(const ActiveTextLayer&, const ActiveTextLayer&) = default;
};

// Every text painter's result: width × height × 4 bytes, rows top first, no
// row padding; premultiplied BGRA unless the entry point says otherwise.
struct CaptionBitmap {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    float anchor_x = 0;  // the layer's anchor inside the bitmap, pixels
    float anchor_y = 0;
    friend bool operator==(const CaptionBitmap&, const CaptionBitmap&) = default;
};

// The colour of hex text, or opaque white when it does not parse, as every
// painter falls back.
Rgba color_or_white(std::string_view hex);

}  // namespace tavik::preview
