#pragma once
// The style an overlay is drawn with: the theme's colours for whatever the
// description leaves open, the checks its explicit values must pass before a
// document is made, and the CSS custom properties through which explicit
// colours override the theme in the document.

#include <optional>
#include <string>
#include <string_view>

#include "overlay_layer.hpp"
#include "utils/hex_color.hpp"

namespace tavik::overlay_layer_style {

// Every colour and the font scale set: the description's own values unchanged
// (checked or not), the rest from the theme and kind, font scale 1.
overlay_layer::OverlayStyle resolved_style(const overlay_layer::OverlayTextSpec& spec);

// The message of the first explicit style or layout value that breaks its
// rule, or none.
std::optional<std::string> invalid(const overlay_layer::OverlayTextSpec& spec);

// ";--name:value" for each colour the style sets, in the style's key order,
// named for the kind; empty without a style or colours.
std::string css_vars(const overlay_layer::OverlayTextSpec& spec);

// Overlay colours are "#" and 3, 4, 6 or 8 ASCII hexadecimal digits, the
// form graphic documents accept too.
using utils::color::is_hex_color;

// `text` between double quotes as the messages name outside text: quotes and
// backslashes escaped, \t \r \n \0, and \u{hex} for every other character
// that does not print on its own (controls, format characters, separators
// other than the space, unassigned code points) and for combining marks.
std::string quoted(std::string_view text);

}  // namespace tavik::overlay_layer_style
