#pragma once
// The memory tier's records: shared frames by key, with the byte size taken
// at insertion and a least-recently-used stamp. Frames are immutable once
// shared, so readers keep their own reference and eviction never pulls a
// frame from under them.

#include <cstdint>
#include <cstring>
#include <optional>
#include <functional>
#include <memory>

#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::mlt_engine::frame_cache {

using SharedFrame = std::shared_ptr<const tavik::mlt::timeline::BgraFrame>;

struct MemoryEntry {
    SharedFrame frame;
    std::uint64_t bytes = 0;
    std::uint64_t last_used = 0;
};

// The key is already a uniform digest: its first eight bytes serve as hash.
struct KeyHash {
    std::size_t operator()(const MltFrameCacheKey& key) const noexcept {
        std::size_t value = 0;
        std::memcpy(&value, key.digest().data(), sizeof value);
        return value;
    }
};

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? ~std::uint64_t{0} : sum;
}
inline std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace tavik::mlt_engine::frame_cache
