// A 32-bit integer hash with good avalanche, for noise that must depend only
// on a position (and so render the same every time, on CPU and GPU alike).
#pragma once

#include <cstdint>

namespace tavik::module {

constexpr uint32_t hash_mix32(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    v ^= v >> 16;
    return v;
}

} // namespace tavik::module
