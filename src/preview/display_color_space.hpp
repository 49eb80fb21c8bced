#pragma once
// The display and working colour spaces a frame may come in. The last three
// are scene-linear spaces used only for export.

#include <cstdint>
#include <string_view>

namespace tavik::preview {

enum class DisplayColorSpace : std::uint8_t { Rec709, Srgb, DisplayP3, LinearRec709, AcesCg, Aces2065_1 };

constexpr std::string_view debug_name(DisplayColorSpace space) {
    switch (space) {
        case DisplayColorSpace::Rec709: return "Rec709";
        case DisplayColorSpace::Srgb: return "Srgb";
        case DisplayColorSpace::DisplayP3: return "DisplayP3";
        case DisplayColorSpace::LinearRec709: return "LinearRec709";
        case DisplayColorSpace::AcesCg: return "AcesCg";
        case DisplayColorSpace::Aces2065_1: return "Aces2065_1";
    }
    return "Rec709";
}

constexpr bool is_scene_linear(DisplayColorSpace space) {
    return space == DisplayColorSpace::LinearRec709 || space == DisplayColorSpace::AcesCg ||
           space == DisplayColorSpace::Aces2065_1;
}

}  // namespace tavik::preview
