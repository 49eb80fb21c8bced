#include "preview/descriptor/quantize.hpp"

#include <algorithm>

#include "preview/descriptor/frame_descriptor.hpp"
#include "utils/hex_color.hpp"

namespace tavik::preview::descriptor {

bool quantize_color(std::string_view hex, Rgba8& out) {
    const auto parsed = utils::color::parse_hex_rgba(hex);
    if (!parsed) return false;
    const float channels[4] = {parsed->red, parsed->green, parsed->blue, parsed->alpha};
    for (std::size_t i = 0; i < 4; ++i) {
        out.channels[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(
            quantize<std::int64_t>(static_cast<double>(channels[i]) * 255.0), 0, 255));
    }
    return true;
}

}  // namespace tavik::preview::descriptor
