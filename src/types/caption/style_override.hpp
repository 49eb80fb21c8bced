#pragma once
// The few style properties one cue may replace; everything else comes from
// the cue's named style.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "utils/json/json.hpp"

namespace tavik::types::caption {

// Absent means the style's value stands; a present `false` turns a switch
// off even when the style has it on.
struct CueStyleOverride {
    std::optional<std::string> font_family;
    std::optional<std::uint32_t> font_size;
    std::optional<std::string> primary_color;  // style colour text, #AABBGGRR
    std::optional<std::string> outline_color;
    std::optional<std::string> back_color;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    friend bool operator==(const CueStyleOverride&, const CueStyleOverride&) = default;
};

// `style` (a stored or a render style) with each present field of `over`
// put in place.
template <class Style>
void apply_override(Style& style, const CueStyleOverride& over) {
    if (over.font_family) style.font_family = *over.font_family;
    if (over.font_size) style.font_size = *over.font_size;
    if (over.primary_color) style.primary_color = *over.primary_color;
    if (over.outline_color) style.outline_color = *over.outline_color;
    if (over.back_color) style.back_color = *over.back_color;
    if (over.bold) style.bold = *over.bold;
    if (over.italic) style.italic = *over.italic;
    if (over.underline) style.underline = *over.underline;
}

std::string to_debug_string(const CueStyleOverride& over);
std::ostream& operator<<(std::ostream& os, const CueStyleOverride& over);

}  // namespace tavik::types::caption

template <>
struct tavik::json::Codec<tavik::types::caption::CueStyleOverride>
    : tavik::json::Record<tavik::types::caption::CueStyleOverride, "CueStyleOverride"> {
    using O = tavik::types::caption::CueStyleOverride;
    static constexpr auto fields = std::tuple{
        field<"font_family">(&O::font_family).with_default().skip_if_absent(),
        field<"font_size">(&O::font_size).with_default().skip_if_absent(),
        field<"primary_color">(&O::primary_color).with_default().skip_if_absent(),
        field<"outline_color">(&O::outline_color).with_default().skip_if_absent(),
        field<"back_color">(&O::back_color).with_default().skip_if_absent(),
        field<"bold">(&O::bold).with_default().skip_if_absent(),
        field<"italic">(&O::italic).with_default().skip_if_absent(),
        field<"underline">(&O::underline).with_default().skip_if_absent(),
    };
};

// Compiled once, in style_override.cpp.
TAVIK_JSON_EXTERN(tavik::types::caption::CueStyleOverride);
