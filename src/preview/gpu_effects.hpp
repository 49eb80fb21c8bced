#pragma once
// Whether a clip's video effects can be shown by the blit's effect lanes
// while a scrub is in flight, and their packing into those lanes. None sends
// the caller to a full render; the settled render stays the authority.
//
//   if (auto stack = GpuEffectStack::from_effects(clip.effects)) args.effects = &stack->lanes;

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "preview/gpu/blit_uniforms.hpp"

namespace tavik::types {
struct VideoEffect;
}

namespace tavik::preview {

struct GpuEffectStack {
    // Per effect [kind, p0, p1, p2] [p3, p4, p5, p6]; unused lanes are zero.
    std::array<gpu::Vec4, 2 * gpu::kMaxBlitEffects> lanes{};
    std::uint32_t count = 0;

    static std::optional<GpuEffectStack> from_effects(const std::vector<types::VideoEffect>& effects);
};

// A Tint mapping colour ("#ff8000") as three codes 0..255; short text reads
// as black, a pair that is not hexadecimal as 0.
std::array<float, 3> parse_hex_codes(std::string_view text);

}  // namespace tavik::preview
