#pragma once
// The effective drawing style of one cue: its stored style (or the default
// below when none is available) with the cue's override applied, without a
// stored style's bookkeeping (id, name, encoding). Built fresh per use;
// colours stay stored caption colours until they are drawn.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/caption/alignment.hpp"
#include "types/clip/text.hpp"
#include "types/clip/text_motion.hpp"

namespace tavik::types::caption {

struct CaptionStyle;
struct CueStyleOverride;

// Member initialisers are the default render style: system-ui 48, white
// fill and karaoke colour, no outline and no shadow, bottom centre, no
// margins.
struct CaptionRenderStyle {
    std::string font_family = "system-ui";
    std::uint32_t font_size = 48;
    std::string primary_color = "#FFFFFFFF";
    std::string secondary_color = "#FFFFFFFF";
    std::string outline_color = "#FF000000";
    std::string back_color = "#80000000";
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    float scale_x = 100;
    float scale_y = 100;
    float spacing = 0;
    float angle = 0;
    BorderStyle border_style = BorderStyle::OutlineDropShadow;
    float outline = 0;  // in the opaque-box style, the box padding
    float shadow = 0;
    AssAlignment alignment = AssAlignment::BottomCenter;
    std::int32_t margin_l = 0;
    std::int32_t margin_r = 0;
    std::int32_t margin_v = 0;
    std::vector<clip::TextStroke> extra_outlines;
    float box_radius = 0;
    std::optional<float> shadow_angle;  // absent: down and to the right
    std::optional<clip::TextMotion> motion;

    // The style's drawing fields, copied.
    static CaptionRenderStyle from_style(const CaptionStyle& style);

    friend bool operator==(const CaptionRenderStyle&, const CaptionRenderStyle&) = default;
};

// The base (`style` converted, else the default) with the override's
// present fields put in place. The caller picks the style; nothing here
// looks one up. Either pointer may be null.
CaptionRenderStyle resolve_caption_render_style(const CaptionStyle* style,
                                                const CueStyleOverride* style_override);

}  // namespace tavik::types::caption
