#pragma once
// The field layer of ASS script lines: "Format:" column keys, splitting a
// style or event line into its fields, and the number forms the reader
// takes and the writer gives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::caption::ass {

// The Format lines the writer writes; the reader's columns until a script
// gives its own.
inline constexpr std::string_view kStyleFormatLine =
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
    "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding";
inline constexpr std::string_view kEventFormatLine =
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text";

using Columns = std::vector<std::string>;

// Trimmed, A-Z lowered, every U+0020 removed: "Primary Colour" is
// "primarycolour".
std::string normalize_column(std::string_view name);
// The keys of a Format line's text after its "Format:".
Columns columns_of(std::string_view format_value);
Columns standard_style_format();
Columns standard_event_format();

// At most `count` trimmed pieces split at ","; the last keeps its commas.
std::vector<std::string_view> split_ass_fields(std::string_view value, std::size_t count);
// The text after the first ":", trimmed; empty without a ":".
std::string_view trim_prefix_value(std::string_view line);
// The field under the first column named `key`; empty when there is none.
std::string_view field(const Columns& columns, const std::vector<std::string_view>& fields,
                       std::string_view key);

// Trimmed, then an optional sign and decimal digits that fit.
std::optional<std::int32_t> parse_i32(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);
// Trimmed, then a decimal number (sign, digits, fraction, exponent) that is
// a finite 32-bit float: "inf", "nan" and numbers beyond the float range do
// not read, so a style never holds a value its JSON form cannot carry.
std::optional<float> parse_f32(std::string_view text);

// The shortest text that reads back to the same float, never with an
// exponent or a ".0": 100, 2.5, -0; NaN, inf and -inf as those words.
std::string format_ass_float(float value);

}  // namespace tavik::caption::ass
