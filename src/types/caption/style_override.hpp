#pragma once
// The few style properties one cue may replace; everything else comes from
// the cue's named style.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "utils/json/json.hpp"

namespace tavik::types::caption {

struct CaptionStyle;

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

// `style` with each present field of `over` put in place.
void apply_override(CaptionStyle& style, const CueStyleOverride& over);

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
