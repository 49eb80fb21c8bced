#pragma once
// Frame lists for the warming tests: frame indices in the order they are
// asked for, and the closed run of indices between two frames.

#include <cstdint>
#include <numeric>
#include <vector>

namespace tavik::commands::cache {

using Frames = std::vector<std::uint32_t>;

inline Frames range(std::uint32_t from, std::uint32_t to) {  // [from, to]
    Frames out(to - from + 1);
    std::iota(out.begin(), out.end(), from);
    return out;
}

}  // namespace tavik::commands::cache
