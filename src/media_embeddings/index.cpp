#include "media_embeddings/index.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace tavik::media_embeddings::index {

bool valid_vector(std::span<const float> values) {
    if (values.size() != kDimensions) return false;
    float sum = 0;
    for (float v : values) {
        // All-ones exponent: infinite or NaN.
        if ((std::bit_cast<std::uint32_t>(v) & 0x7f800000u) == 0x7f800000u) return false;
    }
    // Summed in index order in single precision, as the vectors were made.
    for (float v : values) sum += v * v;
    return std::fabs(sum - 1.0f) < 0.01f;
}

}  // namespace tavik::media_embeddings::index
