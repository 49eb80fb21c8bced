#include "types/caption/alignment.hpp"

#include <array>

#include "types/caption/text_scan.hpp"
#include "utils/text.hpp"

namespace tavik::types::caption {

std::optional<AssAlignment> alignment_from_ass_number(long long number) {
    if (number < 1 || number > 9) return std::nullopt;
    return static_cast<AssAlignment>(number - 1);
}

std::optional<AssAlignment> alignment_from_legacy_number(long long number) {
    // SSA counts bottom row 1-3, top row 5-7, middle row 9-11.
    using A = AssAlignment;
    static constexpr std::array<std::optional<A>, 11> table{
        A::BottomLeft, A::BottomCenter, A::BottomRight, std::nullopt, A::TopLeft, A::TopCenter,
        A::TopRight,   std::nullopt,    A::MiddleLeft,  A::MiddleCenter, A::MiddleRight};
    if (number < 1 || number > 11) return std::nullopt;
    return table[static_cast<std::size_t>(number - 1)];
}

BorderStyle border_style_from_ass_field(std::string_view field) {
    return utils::trim_ascii_space(field) == "3" ? BorderStyle::OpaqueBox : BorderStyle::OutlineDropShadow;
}

std::string_view debug_name(AssAlignment alignment) {
    static constexpr std::array<std::string_view, 9> names{
        "BottomLeft", "BottomCenter", "BottomRight", "MiddleLeft", "MiddleCenter",
        "MiddleRight", "TopLeft",     "TopCenter",   "TopRight"};
    return names[static_cast<std::size_t>(alignment)];
}

std::string_view debug_name(BorderStyle style) {
    return style == BorderStyle::OpaqueBox ? "OpaqueBox" : "OutlineDropShadow";
}

}  // namespace tavik::types::caption
