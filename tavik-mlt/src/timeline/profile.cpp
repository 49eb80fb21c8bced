#include "tavik-mlt/timeline/profile.hpp"

#include <array>
#include <utility>

#include "tavik-mlt/src/timeline/abi.hpp"

namespace tavik::mlt::timeline {

std::string_view to_string(DisplayColorSpace space) {
    switch (space) {
        case DisplayColorSpace::Rec709: return "Rec709";
        case DisplayColorSpace::Srgb: return "Srgb";
        case DisplayColorSpace::DisplayP3: return "DisplayP3";
        case DisplayColorSpace::LinearRec709: return "LinearRec709";
        case DisplayColorSpace::AcesCg: return "AcesCg";
        case DisplayColorSpace::Aces2065_1: return "Aces2065_1";
    }
    return "Unknown";
}

std::expected<void, MltError> SequenceProfile::validate() const {
    const std::array<std::pair<std::string_view, std::uint32_t>, 8> fields{{
        {"width", width},
        {"height", height},
        {"frame_rate_num", frame_rate_num},
        {"frame_rate_den", frame_rate_den},
        {"sample_aspect_num", sample_aspect_num},
        {"sample_aspect_den", sample_aspect_den},
        {"display_aspect_num", display_aspect_num},
        {"display_aspect_den", display_aspect_den},
    }};
    for (const auto& [name, value] : fields) {
        if (value == 0) {
            return std::unexpected(
                MltError::invalid_timeline("profile " + std::string(name) + " must be positive"));
        }
    }
    for (const auto& field : fields) {
        if (field.second > kMltAbiMax) {
            return std::unexpected(
                MltError::invalid_timeline("profile value exceeds the MLT ABI range"));
        }
    }
    return {};
}

std::string SequenceProfile::mlt_text() const {
    std::string text = "description=Tavik sequence\n";
    const auto line = [&text](std::string_view key, std::uint32_t value) {
        text.append(key).append("=").append(std::to_string(value)).push_back('\n');
    };
    line("frame_rate_num", frame_rate_num);
    line("frame_rate_den", frame_rate_den);
    line("width", width);
    line("height", height);
    line("progressive", progressive ? 1 : 0);
    line("sample_aspect_num", sample_aspect_num);
    line("sample_aspect_den", sample_aspect_den);
    line("display_aspect_num", display_aspect_num);
    line("display_aspect_den", display_aspect_den);
    line("colorspace", colorspace);
    return text;
}

}  // namespace tavik::mlt::timeline
