#include "mlt_engine/frame_cache/frame_cache_key.hpp"

#include <cstring>

#include "preview/descriptor/frame_descriptor.hpp"
#include "utils/json/hashing.hpp"

namespace tavik::mlt_engine {

namespace {

// The version tag with its terminating zero byte: 29 bytes.
constexpr std::string_view kKeyTag{"tavik-mlt-frame-cache-key-v3\0", 29};

template <class T>
void absorb_le(utils::Blake3& hasher, T value) {
    std::uint8_t bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    hasher.update(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

json::Result<MltFrameCacheKey> key_of(const preview::descriptor::FrameDescriptor& descriptor,
                                      std::uint8_t use_proxies, std::span<const std::uint8_t, 16> cache_namespace,
                                      std::uint64_t cache_generation, const RenderIdentity& render_identity,
                                      std::uint32_t width, std::uint32_t height) {
    utils::Blake3 hasher;
    hasher.update(kKeyTag);
    hasher.update(cache_namespace);
    absorb_le(hasher, cache_generation);
    hasher.update(std::span<const std::uint8_t>(&use_proxies, 1));
    hasher.update(std::span<const std::uint8_t>(render_identity));
    absorb_le(hasher, width);
    absorb_le(hasher, height);
    // Streamed: no text of the descriptor is ever held.
    if (auto written = json::hash_text(hasher, preview::descriptor::FrameDescriptorKeyForm{descriptor}); !written) {
        return std::unexpected(written.error());
    }
    return MltFrameCacheKey(hasher.finish());
}

}  // namespace

json::Result<MltFrameCacheKey> MltFrameCacheKey::from_descriptor_at_size(
    const preview::descriptor::FrameDescriptor& descriptor, std::uint8_t use_proxies,
    const CacheNamespace& cache_namespace, std::uint64_t cache_generation, const RenderIdentity& render_identity,
    std::uint32_t width, std::uint32_t height) {
    return key_of(descriptor, use_proxies, cache_namespace, cache_generation, render_identity, width, height);
}

json::Result<MltFrameCacheKey> MltFrameCacheKey::from_durable_descriptor(
    const preview::descriptor::FrameDescriptor& descriptor, const RenderIdentity& render_identity,
    std::uint32_t width, std::uint32_t height) {
    CacheNamespace durable{};
    std::memcpy(durable.data(), kDurableCacheNamespace.data(), durable.size());
    if (descriptor.edit_version == 0) {
        return key_of(descriptor, 0, durable, 0, render_identity, width, height);
    }
    preview::descriptor::FrameDescriptor unversioned = descriptor;
    unversioned.edit_version = 0;
    return key_of(unversioned, 0, durable, 0, render_identity, width, height);
}

}  // namespace tavik::mlt_engine
