#pragma once
// Reads one caption cue's ASS-style text at one instant: the plain text with
// override blocks removed and escapes resolved, styled runs over it in
// UTF-16 units (karaoke and drawings included), and the line-level results
// (clip region, fade alpha, wrap style, placement, origin, alignment).
// Never fails: malformed tags and braces degrade to plain text or no effect.
//
//   const ParsedAssInline p = parse_ass_inline_text_at_with_wrap_style(
//       "{\\b1}Hi", render_style, styles, /*wrap_style=*/0, /*at_ms=*/0,
//       /*duration_ms=*/1000, 384, 288);
//   // p.text == "Hi", one bold run {0, 2}

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/caption/ass_clip.hpp"
#include "types/caption/inline/layout.hpp"
#include "types/caption/inline/placement.hpp"
#include "types/caption/render_style.hpp"
#include "types/caption/style.hpp"
#include "types/caption/text_run.hpp"

namespace tavik::types::caption::inline_tags {

struct ParsedAssInline {
    std::optional<std::pair<double, double>> origin;  // the first \org
    std::optional<AssPlacement> placement;            // the first \pos or \move
    std::string text;
    std::vector<CaptionTextRun> runs;
    std::optional<CaptionAssClip> clip;
    std::int32_t fade_alpha = 0;  // 0 visible .. 255 transparent
    std::uint8_t wrap_style = 0;  // 0 to 3
    std::uint8_t alignment = kNoAlignment;  // numpad position minus one
    friend bool operator==(const ParsedAssInline&, const ParsedAssInline&) = default;
};

// `styles` are searched by \r<name>; `wrap_style` applies without \q. Times
// are milliseconds from the cue's start; a play resolution axis that is not
// finite and positive falls back to 384 x 288.
ParsedAssInline parse_ass_inline_text_at_with_wrap_style(std::string_view text,
                                                         const CaptionRenderStyle& render_style,
                                                         std::span<const CaptionStyle> styles,
                                                         std::uint8_t wrap_style, double at_ms,
                                                         double duration_ms, double play_res_x,
                                                         double play_res_y);

// A \t's leading numbers read (none, or up to three finite decimals): only
// then do drawing tags inside it take effect.
bool valid_transform_prefix(std::string_view token);

}  // namespace tavik::types::caption::inline_tags
