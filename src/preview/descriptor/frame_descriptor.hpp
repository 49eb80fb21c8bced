#pragma once
// The frame descriptor: everything that decides the picture of one program
// frame, already sampled and quantised, so that two builds of the same frame
// are byte-identical. Its compact JSON is never read back; it exists to be
// hashed into frame cache keys, so key names, order, omissions and number
// spelling are part of the on-disk cache key format.
//
//   FrameDescriptor d{.sequence_id = id, .time_ticks = 120000, …};
//   json::hash_text(hasher, d);   // the canonical compact form

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "preview/descriptor/spatial_transform_wire.hpp"
#include "types/caption/alignment.hpp"
#include "types/caption/ass_clip.hpp"
#include "types/caption/ass_origin.hpp"
#include "types/caption/cue_anchor.hpp"
#include "types/caption/text_run.hpp"
#include "types/clip/blend.hpp"
#include "types/clip/caption_clip.hpp"
#include "types/mask.hpp"
#include "types/time.hpp"
#include "types/video_effect.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::caption {
struct CaptionDocument;
struct CaptionCue;
}  // namespace tavik::types::caption

namespace tavik::preview::descriptor {

// Ticks of a descriptor's time: 1/120 000 s.
inline constexpr std::int64_t kDescriptorTicksPerSecond = 120000;

struct Canvas {
    std::uint32_t width = 0;  // output pixels
    std::uint32_t height = 0;
    std::uint32_t fps_num = 0;
    std::uint32_t fps_den = 1;
    friend bool operator==(const Canvas&, const Canvas&) = default;
};

enum class QualityHint : std::uint8_t { Scrub, Playback, Final };
enum class ColorIntent : std::uint8_t { SrgbRec709 };

// Red, green, blue, alpha; written as an array of four numbers.
struct Rgba8 {
    std::array<std::uint8_t, 4> channels{};
    friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

struct TransitionMaskWire {
    std::uint32_t kind = 0;
    std::uint16_t progress_q = 0;  // progress × 10 000
    friend bool operator==(const TransitionMaskWire&, const TransitionMaskWire&) = default;
};

enum class StrokePositionWire : std::uint8_t { Inner, Center, Outer };
enum class TextAlignWire : std::uint8_t { Left, Center, Right };

struct TextStrokeWire {
    Rgba8 color_rgba;
    std::uint32_t width_mpx = 0;
    StrokePositionWire position = StrokePositionWire::Center;
    friend bool operator==(const TextStrokeWire&, const TextStrokeWire&) = default;
};

struct TextShadowWire {
    Rgba8 color_rgba;
    std::int32_t offset_x_mpx = 0;
    std::int32_t offset_y_mpx = 0;
    std::uint32_t blur_mpx = 0;
    friend bool operator==(const TextShadowWire&, const TextShadowWire&) = default;
};

struct TextBackgroundWire {
    Rgba8 color_rgba;
    std::uint32_t padding_mpx = 0;
    friend bool operator==(const TextBackgroundWire&, const TextBackgroundWire&) = default;
};

struct NestedRef {
    utils::Uuid sub_id;
    std::uint64_t sub_version = 0;
    types::Time sub_time;
    friend bool operator==(const NestedRef&, const NestedRef&) = default;
};

struct MediaLayerSpec {
    utils::Uuid clip_id;
    utils::Uuid media_ref;
    types::Time source_time;
    std::uint16_t opacity_q = 10000;
    types::clip::BlendMode blend_mode = types::clip::BlendMode{};
    SpatialTransformWire spatial;
    std::vector<types::VideoEffect> effects;
    std::vector<types::Mask> masks;
    bool color_ops_render = false;
    std::uint32_t z_order = 0;
    std::optional<types::Time> freeze_frame;
    std::optional<TransitionMaskWire> transition_mask;
    friend bool operator==(const MediaLayerSpec&, const MediaLayerSpec&) = default;
};

struct TextLayerSpec {
    utils::Uuid clip_id;
    std::uint16_t opacity_q = 10000;
    types::clip::BlendMode blend_mode = types::clip::BlendMode{};
    SpatialTransformWire spatial;
    std::string content;
    std::string font_family;
    std::uint32_t font_size_px = 0;
    Rgba8 font_color_rgba;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    std::int32_t line_height_q = 0;
    std::int32_t letter_spacing_mpx = 0;
    std::optional<std::uint16_t> font_weight;
    TextAlignWire text_align = TextAlignWire::Left;
    std::optional<TextStrokeWire> stroke;
    std::optional<TextShadowWire> shadow;
    std::optional<TextBackgroundWire> background;
    std::optional<std::uint32_t> box_width_mpx;
    std::optional<std::uint32_t> box_height_mpx;
    std::uint32_t z_order = 0;
    friend bool operator==(const TextLayerSpec&, const TextLayerSpec&) = default;
};

struct ColorMatteLayer {
    utils::Uuid clip_id;
    Rgba8 color_rgba;
    std::uint16_t opacity_q = 10000;
    types::clip::BlendMode blend_mode = types::clip::BlendMode{};
    SpatialTransformWire spatial;
    std::uint32_t z_order = 0;
    friend bool operator==(const ColorMatteLayer&, const ColorMatteLayer&) = default;
};

struct AdjustmentLayer {
    utils::Uuid clip_id;
    std::uint16_t opacity_q = 10000;
    types::clip::BlendMode blend_mode = types::clip::BlendMode{};
    std::vector<types::VideoEffect> effects;
    std::uint32_t z_order = 0;
    friend bool operator==(const AdjustmentLayer&, const AdjustmentLayer&) = default;
};

struct NestedLayer {
    utils::Uuid clip_id;
    std::uint16_t opacity_q = 10000;
    types::clip::BlendMode blend_mode = types::clip::BlendMode{};
    SpatialTransformWire spatial;
    std::vector<types::VideoEffect> effects;
    NestedRef nested;
    std::uint32_t z_order = 0;
    friend bool operator==(const NestedLayer&, const NestedLayer&) = default;
};

// Tagged by "kind": "media", "text", "color_matte", "adjustment", "nested".
using DescriptorLayer = std::variant<MediaLayerSpec, TextLayerSpec, ColorMatteLayer, AdjustmentLayer, NestedLayer>;

struct ResolvedCaptionStyle {
    std::optional<utils::Uuid> style_id;
    std::string font_family;
    std::uint32_t font_size_px = 0;
    std::string primary_color;
    std::string outline_color;
    std::string back_color;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    std::int32_t scale_x_q = 100;
    std::int32_t scale_y_q = 100;
    std::int32_t spacing_mpx = 0;
    std::int32_t angle_mdeg = 0;
    std::int32_t outline_mpx = 0;
    std::int32_t shadow_mpx = 0;
    types::caption::BorderStyle border_style = types::caption::BorderStyle::OutlineDropShadow;
    types::caption::AssAlignment alignment = types::caption::AssAlignment{};
    std::int32_t margin_l = 0;
    std::int32_t margin_r = 0;
    std::int32_t margin_v = 0;

    // The cue's style from the document's styles (the first one when the
    // cue names none or a missing one) with the cue's overrides applied.
    static ResolvedCaptionStyle resolve(const types::caption::CaptionDocument& document,
                                        const types::caption::CaptionCue& cue);
    // A legacy caption clip that carries its typography itself.
    static ResolvedCaptionStyle placeholder_for_legacy(const types::clip::CaptionClip& clip);

    friend bool operator==(const ResolvedCaptionStyle&, const ResolvedCaptionStyle&) = default;
};

struct CaptionEntry {
    utils::Uuid cue_id;
    std::int32_t layer_z_index = 0;
    std::string text;
    std::vector<types::caption::CaptionTextRun> text_runs;  // omitted when empty
    types::clip::CaptionWrapStyle wrap_style = types::clip::CaptionWrapStyle::EndOfLine;  // omitted when EndOfLine
    std::optional<double> wrap_width_percent;                   // omitted when absent
    std::optional<types::caption::CaptionAssClip> ass_clip;     // omitted when absent
    std::optional<types::caption::CaptionAssOrigin> ass_origin;  // omitted when absent
    ResolvedCaptionStyle style;
    types::caption::CueAnchor anchor;
    SpatialTransformWire spatial;
    friend bool operator==(const CaptionEntry&, const CaptionEntry&) = default;
};

struct FrameDescriptor {
    utils::Uuid sequence_id;
    std::int64_t time_ticks = 0;
    std::uint64_t edit_version = 0;
    Canvas canvas;
    QualityHint quality_hint = QualityHint::Scrub;
    ColorIntent color_intent = ColorIntent::SrgbRec709;
    std::vector<DescriptorLayer> layers;
    std::vector<CaptionEntry> captions;
    std::uint64_t content_hash = 0;
    friend bool operator==(const FrameDescriptor&, const FrameDescriptor&) = default;
};

// The descriptor's canonical form with "content_hash" written as 0: the form
// frame cache keys hash, so a key never depends on the identity value.
struct FrameDescriptorKeyForm {
    const FrameDescriptor& descriptor;
};

}  // namespace tavik::preview::descriptor

#include "preview/descriptor/frame_descriptor_json.hpp"
