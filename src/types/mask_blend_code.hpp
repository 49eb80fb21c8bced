#pragma once
// The integer the mask kernels take for a blend mode (the compiled graph's
// mask filter and the live grade's coverage both read it).

#include <cstdint>

#include "types/mask.hpp"

namespace tavik::types {

constexpr std::uint32_t mask_blend_code(MaskBlendMode mode) {
    switch (mode) {
        case MaskBlendMode::Add: return 0;
        case MaskBlendMode::Subtract: return 1;
        case MaskBlendMode::Intersect: return 2;
    }
    return 0;
}

}  // namespace tavik::types
