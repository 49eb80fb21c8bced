#pragma once
// Recently shown program frames kept as textures under a content key, so
// showing the same frame again needs no upload and the live colour delta can
// redraw the last frame. Least recently used entries go first; at most 24
// entries and 1 GiB. Used only under the program monitor's inner lock.

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "preview/gpu/texture.hpp"

namespace tavik::preview {

struct ProgramTextureKey {
    std::uint64_t words[3] = {0, 0, 0};
    std::uint8_t tag = 0;
    friend auto operator<=>(const ProgramTextureKey&, const ProgramTextureKey&) = default;
};

struct CachedView {
    gpu::TextureView view;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class ProgramTextureCache {
public:
    static constexpr std::size_t kMaxEntries = 24;
    static constexpr std::uint64_t kMaxBytes = 1ull << 30;
    static constexpr std::uint64_t kMaxPixels = 268'435'456;

    // Takes the texture; answers a view of it (kept only when it fits the limits).
    gpu::TextureView insert(const ProgramTextureKey& key, std::uint32_t width, std::uint32_t height,
                            std::shared_ptr<gpu::Texture> texture);
    // Copies a texture the cache does not own (a present slot) and keeps the copy.
    void insert_copy(const ProgramTextureKey& key, const gpu::Texture& source, std::uint32_t width,
                     std::uint32_t height);
    // The keyed lookup of the upload path: a hit is stamped and becomes the latest.
    std::optional<gpu::TextureView> lookup(const ProgramTextureKey& key, std::uint32_t width, std::uint32_t height);
    std::optional<CachedView> latest_view() const;

    std::size_t entry_count() const { return entries_.size(); }
    std::uint64_t total_bytes() const { return total_bytes_; }

private:
    using Slot = std::tuple<ProgramTextureKey, std::uint32_t, std::uint32_t>;
    struct Entry {
        std::uint64_t bytes = 0;
        std::uint64_t last_use = 0;
        std::shared_ptr<gpu::Texture> texture;
    };

    void evict_one();

    std::map<Slot, Entry> entries_;
    std::uint64_t use_counter_ = 0;
    std::uint64_t total_bytes_ = 0;
    std::optional<Slot> latest_;
};

}  // namespace tavik::preview
