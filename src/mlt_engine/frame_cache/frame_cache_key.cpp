#include "mlt_engine/frame_cache/frame_cache_key.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "preview/descriptor/frame_descriptor.hpp"
#include "utils/json/byte_sink.hpp"
#include "utils/json/json.hpp"

namespace tavik::mlt_engine {

namespace {

// The version tag with its terminating zero byte: 29 bytes.
constexpr std::string_view kKeyTag{"tavik-mlt-frame-cache-key-v3\0", 29};

// Gathers the key's bytes in large blocks before BLAKE3 sees them: hashed
// as one run from the first byte, whole 1 KiB chunks go through BLAKE3's
// parallel path instead of the one-block-at-a-time path that small, unaligned
// updates take. The text still streams: a larger descriptor flushes block by
// block and is never held whole.
class BlockSink final : public json::ByteSink {
public:
    explicit BlockSink(utils::Blake3& hasher) : hasher_(hasher) {}
    void write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const std::size_t take = std::min(bytes.size(), block_.size() - used_);
            std::memcpy(block_.data() + used_, bytes.data(), take);
            used_ += take;
            bytes.remove_prefix(take);
            if (used_ == block_.size()) flush();
        }
    }
    void flush() {
        hasher_.update(std::string_view(block_.data(), used_));
        used_ = 0;
    }

private:
    static constexpr std::size_t kBlock = 64 * 1024;
    utils::Blake3& hasher_;
    // One block per thread: keys are computed on many threads, often.
    static thread_local std::array<char, kBlock> block_;
    std::size_t used_ = 0;
};
thread_local std::array<char, 64 * 1024> BlockSink::block_;

template <class T>
void absorb_le(BlockSink& sink, T value) {
    char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    sink.write(std::string_view(bytes, sizeof bytes));
}

json::Result<MltFrameCacheKey> key_of(const preview::descriptor::FrameDescriptor& descriptor,
                                      std::uint8_t use_proxies, std::span<const std::uint8_t, 16> cache_namespace,
                                      std::uint64_t cache_generation, const RenderIdentity& render_identity,
                                      std::uint32_t width, std::uint32_t height) {
    const auto bytes_of = [](std::span<const std::uint8_t> b) {
        return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    };
    utils::Blake3 hasher;
    BlockSink sink(hasher);
    sink.write(kKeyTag);
    sink.write(bytes_of(cache_namespace));
    absorb_le(sink, cache_generation);
    sink.write(bytes_of(std::span<const std::uint8_t>(&use_proxies, 1)));
    sink.write(bytes_of(render_identity));
    absorb_le(sink, width);
    absorb_le(sink, height);
    if (auto written = json::write_text(sink, preview::descriptor::FrameDescriptorKeyForm{descriptor}); !written) {
        return std::unexpected(written.error());
    }
    sink.flush();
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
