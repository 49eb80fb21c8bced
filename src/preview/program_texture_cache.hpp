#pragma once
// Recently shown program frames kept as textures under a content key, so
// showing the same frame again needs no upload. Least recently used entries
// go first; at most 24 entries and 1 GiB. Besides the keyed entries the
// cache remembers the frame the monitor shows now, whichever path painted
// it, so the live colour delta can redraw that picture. Used only under the
// program monitor's inner lock.

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "preview/gpu/blit_geometry.hpp"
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

// How a shown frame was placed on the monitor, so it can be drawn again
// the same way.
struct ShownPlacement {
    gpu::Size sequence_size;
    gpu::SpatialTransform transform;
    std::array<gpu::Vec4, 2 * gpu::kMaxBlitEffects> effects{};
    std::uint32_t effect_count = 0;
};

struct ShownFrame {
    CachedView frame;
    ShownPlacement placement;
};

class ProgramTextureCache {
public:
    static constexpr std::size_t kMaxEntries = 24;
    static constexpr std::uint64_t kMaxBytes = 1ull << 30;
    static constexpr std::uint64_t kMaxPixels = 268'435'456;

    // Takes the texture; answers a view of it (kept only when it fits the limits).
    gpu::TextureView insert(const ProgramTextureKey& key, std::uint32_t width, std::uint32_t height,
                            std::shared_ptr<gpu::Texture> texture);
    // Copies a texture the cache does not own (a present slot), keeps the
    // copy and answers a view of it.
    gpu::TextureView insert_copy(const ProgramTextureKey& key, const gpu::Texture& source, std::uint32_t width,
                                 std::uint32_t height);
    // The keyed lookup of the upload path: a hit is stamped and becomes the latest.
    std::optional<gpu::TextureView> lookup(const ProgramTextureKey& key, std::uint32_t width, std::uint32_t height);
    std::optional<CachedView> latest_view() const;

    // The frame the monitor now shows, painted under the Program surface
    // epoch given. The view must not be written again while it is held (a
    // keyed entry or a texture of its own).
    void remember_shown(CachedView frame, const ShownPlacement& placement, std::uint64_t surface_epoch);
    // The same for a texture that is written again later (a pooled upload,
    // a present slot): the cache keeps a copy of it.
    void remember_shown_copy(const gpu::Texture& source, std::uint32_t width, std::uint32_t height,
                             const ShownPlacement& placement, std::uint64_t surface_epoch);
    // A texture for a frame with no key to be written into and presented,
    // so that the picture shown needs no copy of its own afterwards: never
    // the one shown now (the two alternate), reused only while nobody else
    // holds it, else new.
    std::shared_ptr<gpu::Texture> shown_candidate(std::uint32_t width, std::uint32_t height);
    // The candidate, written and presented, is the frame on screen; the one
    // shown before becomes the next candidate.
    void remember_shown_candidate(std::shared_ptr<gpu::Texture> texture, const ShownPlacement& placement,
                                  std::uint64_t surface_epoch);
    // The monitor shows something that is not a frame to draw again.
    void forget_shown();
    // The frame on screen, or none when nothing was remembered or the
    // surface was invalidated since (its epoch moved on).
    std::optional<ShownFrame> shown(std::uint64_t surface_epoch) const;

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

    struct Shown {
        ShownFrame frame;
        std::uint64_t surface_epoch = 0;
    };
    std::optional<Shown> shown_;
    // The texture `shown_` names when it came from remember_shown_copy or
    // remember_shown_candidate, reused for the next copy of the same size
    // while nobody else holds it.
    std::shared_ptr<gpu::Texture> shown_copy_;
    // The texture shown_candidate answers next.
    std::shared_ptr<gpu::Texture> candidate_;
};

}  // namespace tavik::preview
