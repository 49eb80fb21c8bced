#include "mlt_engine/frame_cache/frame_cache_key.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "mlt_engine/frame_cache/key_text.hpp"
#include "preview/descriptor/frame_descriptor.hpp"
#include "utils/json/byte_sink.hpp"

namespace tavik::mlt_engine {

namespace {

// The version tag with its terminating zero byte: 29 bytes.
constexpr std::string_view kKeyTag{"tavik-mlt-frame-cache-key-v3\0", 29};

// Hands the key text to BLAKE3 as it comes: in whole blocks of the text
// writer, so a whole descriptor is usually one update.
class HasherSink final : public json::ByteSink {
public:
    explicit HasherSink(utils::Blake3& hasher) : hasher_(hasher) {}
    void write(std::string_view bytes) override { hasher_.update(bytes); }

private:
    utils::Blake3& hasher_;
};

template <class T>
char* put_le(char* out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) *out++ = static_cast<char>(value >> (8 * i));
    return out;
}

json::Result<MltFrameCacheKey> key_of(const preview::descriptor::FrameDescriptor& descriptor,
                                      std::uint8_t use_proxies, std::span<const std::uint8_t, 16> cache_namespace,
                                      std::uint64_t cache_generation, const RenderIdentity& render_identity,
                                      std::uint32_t width, std::uint32_t height) {
    // The fixed fields before the descriptor: tag, namespace, generation,
    // proxy byte, identity, width and height.
    std::array<char, kKeyTag.size() + 16 + 8 + 1 + 32 + 4 + 4> prefix{};
    char* out = prefix.data();
    out = std::copy(kKeyTag.begin(), kKeyTag.end(), out);
    out = std::copy(cache_namespace.begin(), cache_namespace.end(), out);
    out = put_le(out, cache_generation);
    *out++ = static_cast<char>(use_proxies);
    out = std::copy(render_identity.begin(), render_identity.end(), out);
    out = put_le(out, width);
    put_le(out, height);

    utils::Blake3 hasher;
    HasherSink sink(hasher);
    if (auto written = write_descriptor_key_text(sink, std::string_view(prefix.data(), prefix.size()), descriptor);
        !written) {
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
