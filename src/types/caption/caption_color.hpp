#pragma once
// The three textual colour forms of captions and the conversions between
// them:
//   stored caption colour  "#OOBBGGRR" or "#BBGGRR" (opacity first, ASS
//                          channel order; 6 digits are opaque)
//   ASS colour code        "&HTTBBGGRR" with 1 to 8 digits, trailing "&"s
//                          allowed (transparency, 00 is opaque)
//   CSS-style colour       "#RRGGBB" or "#RRGGBBAA" (opacity last)
// Output digits are always upper case; surrounding Unicode white space is
// ignored on input.
//
//   ass_hex_to_rgba("#80000000") == "#00000080"
//   caption_color_to_ass("#FFFFFFFF") == "&H00FFFFFF"
//   normalize_imported_ass_color("&H80000000&") == "#7F000000"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::types::caption {

// One colour in the stored channel order; opacity 255 is opaque.
struct ColorComponents {
    std::uint8_t opacity = 255;
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    friend bool operator==(const ColorComponents&, const ColorComponents&) = default;
};

// The two hexadecimal digits at byte `pos` and `pos + 1`, high digit first.
std::optional<std::uint8_t> parse_byte(std::string_view text, std::size_t pos);

// "&H"/"&h", 1 to 8 digits (left-filled with zeros), any trailing "&"s.
std::optional<ColorComponents> external_components(std::string_view ass_code);
// "#" and exactly 6 or 8 digits.
std::optional<ColorComponents> internal_components(std::string_view stored);

// A stored colour or an ASS code as CSS text; opaque white when unreadable.
std::string ass_hex_to_rgba(std::string_view color);
// CSS text ("#" optional) as a stored colour, always 9 characters; opaque
// black when unreadable.
std::string rgba_to_ass_hex(std::string_view css);
// A stored colour or an ASS code as "&HTTBBGGRR"; the trimmed input when
// unreadable.
std::string caption_color_to_ass(std::string_view color);
// An imported colour (ASS code or stored colour) as a 9-character stored
// colour; none when unreadable, so the importer can keep its own fallback.
std::optional<std::string> normalize_imported_ass_color(std::string_view color);

}  // namespace tavik::types::caption
