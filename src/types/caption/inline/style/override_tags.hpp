#pragma once
// The override tags that change the working style of a caption line: font,
// size, scale, rotation, shear, spacing, outline, blur, shadow, colours,
// alpha, the four switches and \r. Tags come without their backslash; the
// argument is the rest after the tag's name, trimmed.
//
//   RunStyle current = base;
//   apply_override_tag("fs+2", current, default_style, base, styles);  // 20 % larger
//   apply_override_tag("b", current, default_style, base, styles);     // bold of the base
//   apply_override_tag("rAlt", current, default_style, base, styles);  // base = style "Alt"

#include <optional>
#include <span>
#include <string_view>

#include "types/caption/inline/style/run_style.hpp"
#include "types/caption/style.hpp"

namespace tavik::types::caption::inline_tags::style {

// True when the tag is one of these and was applied (an empty argument
// restores a base value and counts); false, with nothing changed, for any
// other tag or an argument that does not read.
bool apply_override_tag(std::string_view tag, RunStyle& current, const RunStyle& default_style,
                        RunStyle& base, std::span<const CaptionStyle> styles);

// The switch tags (\b, \i, \u, \s): empty restores `base`, a signed 32-bit
// integer switches on unless it is 0, anything else is refused.
bool apply_bool(std::string_view argument, bool& flag, bool base);

// A number argument: the whole text a finite single-precision decimal.
std::optional<float> parse_number_argument(std::string_view argument);

}  // namespace tavik::types::caption::inline_tags::style
