#pragma once
// How a frame request is named inside a window's cache domain: by the
// descriptor identity, the counters it was made under, the output size and
// the request's render options. Small and light, so the domain's header and
// the playback paths can include it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace tavik::mlt::timeline {
struct BgraFrame;
}

namespace tavik::state::app {

// A rendered frame as the cache shares it: immutable once shared.
using CachedFrame = std::shared_ptr<const mlt::timeline::BgraFrame>;

struct MltHotFrameKey {
    std::uint64_t content_hash = 0;
    std::uint64_t sequence_version = 0;
    std::uint64_t generation = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Copied from the frame request by its maker; the first also enters the
    // frame-cache key. Only compared here.
    std::uint8_t key_option = 0;
    std::uint8_t extra_option = 0;

    friend bool operator==(const MltHotFrameKey&, const MltHotFrameKey&) = default;
};

struct MltHotFrameKeyHash {
    std::size_t operator()(const MltHotFrameKey& key) const noexcept {
        // The identity is already a well-mixed 64-bit hash.
        std::uint64_t h = key.content_hash;
        const auto mix = [&h](std::uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(key.sequence_version);
        mix(key.generation);
        mix((std::uint64_t{key.width} << 32) | key.height);
        mix((std::uint64_t{key.key_option} << 8) | key.extra_option);
        return static_cast<std::size_t>(h);
    }
};

// Both registries hold at most this many entries.
inline constexpr std::size_t MLT_FRAME_KEY_REGISTRY_LIMIT = 16384;

// The answer of a memory lookup that never waits for the frame-cache lock.
struct MemoryLookup {
    enum class Kind { Hit, Miss, Busy };
    Kind kind = Kind::Miss;
    CachedFrame frame;  // set on a hit

    static MemoryLookup hit(CachedFrame frame) { return {Kind::Hit, std::move(frame)}; }
    static MemoryLookup miss() { return {Kind::Miss, nullptr}; }
    static MemoryLookup busy() { return {Kind::Busy, nullptr}; }
    bool is_hit() const { return kind == Kind::Hit; }
    bool is_busy() const { return kind == Kind::Busy; }
};

}  // namespace tavik::state::app
