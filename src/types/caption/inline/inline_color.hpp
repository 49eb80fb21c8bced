#pragma once
// The colour and alpha override tags of caption text (\c, \1c-\4c, \alpha,
// \1a-\4a) applied to CSS colour text "#RRGGBB" / "#RRGGBBAA", and the blend
// of a \t colour animation. Tag values are spelt the ASS way: blue first,
// alpha as transparency.
//
//   std::string run = "#AABBCC80";
//   apply_color_to("&HFF0000&", run, "#FFFFFF");   // run == "#0000FF80"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::types::caption::inline_tags {

// The hexadecimal digits of a tag value ("&HBBGGRR&", "&hFF", "#0000FF",
// "FF"), left-padded with "0" to exactly `max_digits` and upper-cased; none
// when there are no digits, too many, or anything else.
std::optional<std::string> parse_ass_hex(std::string_view value, std::size_t max_digits);

// An empty value restores `fallback` verbatim; otherwise the value's colour
// replaces red, green and blue and the run keeps its alpha. False, with the
// run colour untouched, when the value is not a colour.
bool apply_color_to(std::string_view value, std::string& color, std::string_view fallback);

// An empty value takes the fallback's alpha; otherwise the value is the
// transparency. Red, green and blue stay the run's.
bool apply_alpha_to_color(std::string_view value, std::string& color, std::string_view fallback);

// Channels of CSS colour text; unreadable colour channels read as white and
// an unreadable alpha as opaque, never as a failure.
std::array<std::uint8_t, 3> css_rgb(std::string_view color);
std::uint8_t css_alpha(std::string_view color);

// "#RRGGBB" when opaque, else "#RRGGBBAA", upper case.
std::string css_color_text(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

// Channel-wise from + (to - from) * progress in single precision, truncated
// toward zero and saturated; progress outside 0..1 extrapolates.
std::string interpolate_css_color(std::string_view from, std::string_view to, float progress);

}  // namespace tavik::types::caption::inline_tags
