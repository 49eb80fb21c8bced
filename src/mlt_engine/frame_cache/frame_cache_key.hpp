#pragma once
// The 32-byte key of a cached MLT frame: a BLAKE3 digest over the cache
// namespace and generation, the proxy choice, the render identity, the output
// size and the frame descriptor's canonical JSON (streamed into the hasher).
// It changes exactly when the pixels can.
//
//   auto key = MltFrameCacheKey::from_descriptor_at_size(d, 0, domain_id, generation, identity, 1920, 1080);
//   key->file_stem();   // 64 lower-case hexadecimal digits, the disk file stem

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/hash.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::preview::descriptor {
struct FrameDescriptor;
}

namespace tavik::mlt_engine {

// 16 bytes that scope non-durable keys to one run: the cache domain's id.
using CacheNamespace = std::array<std::uint8_t, 16>;
// Durable keys use these 16 ASCII bytes instead.
inline constexpr std::string_view kDurableCacheNamespace = "tavik-durable-v1";

using RenderIdentity = utils::Digest32;

class MltFrameCacheKey {
public:
    MltFrameCacheKey() = default;
    explicit MltFrameCacheKey(const utils::Digest32& digest) : digest_(digest) {}

    // Fails only where the descriptor cannot be written as JSON (text that
    // is not UTF-8, a time with a zero denominator).
    static json::Result<MltFrameCacheKey> from_descriptor_at_size(
        const preview::descriptor::FrameDescriptor& descriptor, std::uint8_t use_proxies,
        const CacheNamespace& cache_namespace, std::uint64_t cache_generation,
        const RenderIdentity& render_identity, std::uint32_t width, std::uint32_t height);

    // The key that survives restarts, generation bumps and edit counters: no
    // proxies, the durable namespace, generation 0 and edit version 0.
    static json::Result<MltFrameCacheKey> from_durable_descriptor(
        const preview::descriptor::FrameDescriptor& descriptor, const RenderIdentity& render_identity,
        std::uint32_t width, std::uint32_t height);

    const utils::Digest32& digest() const { return digest_; }
    std::string file_stem() const { return utils::hex(digest_); }

    friend bool operator==(const MltFrameCacheKey&, const MltFrameCacheKey&) = default;
    friend auto operator<=>(const MltFrameCacheKey&, const MltFrameCacheKey&) = default;

private:
    utils::Digest32 digest_{};
};

// The counters the frame cache tiers report ("mltFrames" of the cache status).
struct MltFrameCacheStatus {
    std::uint64_t memory_count = 0;
    std::uint64_t memory_bytes = 0;
    std::uint64_t disk_count = 0;
    std::uint64_t disk_bytes = 0;
    std::uint64_t memory_hits = 0;
    std::uint64_t disk_hits = 0;
    std::uint64_t misses = 0;
    friend bool operator==(const MltFrameCacheStatus&, const MltFrameCacheStatus&) = default;
};

}  // namespace tavik::mlt_engine

template <>
struct std::hash<tavik::mlt_engine::MltFrameCacheKey> {
    std::size_t operator()(const tavik::mlt_engine::MltFrameCacheKey& key) const noexcept {
        std::size_t out = 0;
        for (std::size_t i = 0; i < sizeof out; ++i) out = (out << 8) | key.digest()[i];
        return out;
    }
};
