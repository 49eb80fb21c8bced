#pragma once
// The working style while a caption line is read: what the override tags
// change, and what each stretch of plain text becomes as a run. Colours are
// CSS text ("#RRGGBB", or "#RRGGBBAA" below full opacity).
//
//   RunStyle style = RunStyle::from_render_style(render_style);
//   const RunStyle reference = style;
//   style.bold = true;
//   CaptionTextRun run = std::move(style).into_run(reference, 0, 2, std::nullopt);
//   // run.bold, and no optional value: only the always-written ten differ

#include <cstdint>
#include <optional>
#include <string>

#include "types/caption/render_style.hpp"
#include "types/caption/text_run.hpp"

namespace tavik::types::caption::inline_tags::style {

struct RunStyle {
    std::string font_family;
    float font_size = 0;
    std::string primary_color;
    std::string secondary_color;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    float letter_spacing = 0;
    float scale_x = 100;  // percent
    float scale_y = 100;
    float angle = 0;  // degrees, about z
    float rotation_x = 0;
    float rotation_y = 0;
    float shear_x = 0;
    float shear_y = 0;
    std::string outline_color;
    float outline_width_x = 0;  // never negative
    float outline_width_y = 0;
    float blur_radius = 0;  // 0 to 100
    std::uint8_t edge_blur_passes = 0;  // 0 to 127
    std::string back_color;
    float shadow_offset_x = 0;
    float shadow_offset_y = 0;
    // A tag named the transform, so the run writes it even at the reference
    // value.
    bool scale_x_explicit = false;
    bool scale_y_explicit = false;
    bool angle_explicit = false;
    bool rotation_x_explicit = false;
    bool rotation_y_explicit = false;
    bool shear_x_explicit = false;
    bool shear_y_explicit = false;

    static RunStyle from_render_style(const CaptionRenderStyle& render);

    // The run over [start, start + length) that records, beyond the ten
    // always-written values, what differs from `reference` (and transforms
    // named explicitly). Perspective and drawing are left to the caller.
    CaptionTextRun into_run(const RunStyle& reference, std::uint32_t start, std::uint32_t length,
                            std::optional<CaptionKaraoke> karaoke) &&;

    // Every field, the explicit flags too: re-stating a value in force still
    // starts a new run.
    friend bool operator==(const RunStyle&, const RunStyle&) = default;
};

}  // namespace tavik::types::caption::inline_tags::style
