#pragma once
// Animated style transforms: \t([t1, t2,] [accel,] \tags…) evaluated at one
// instant. Tags whose values can be blended move that fraction of the way;
// the others (\b, \fn, \r …) act at once.
//
//   // default font size 20, at 500 ms:
//   apply_transform_tag("t(0,1000,\\fs40)", working, default_style, base, styles, 500, 2000);
//   // working.font_size == 30

#include <span>
#include <string_view>

#include "types/caption/inline/style/run_style.hpp"
#include "types/caption/style.hpp"

namespace tavik::types::caption::inline_tags {

// `token` is in transform form (is_transform_form). Unreadable timing, four
// or more numbers, or no tag inside leave `working` unchanged; a tag the
// style refuses is skipped and the rest still apply.
void apply_transform_tag(std::string_view token, style::RunStyle& working,
                         const style::RunStyle& default_style, style::RunStyle& base,
                         std::span<const CaptionStyle> styles, double at_ms, double duration_ms);

}  // namespace tavik::types::caption::inline_tags
