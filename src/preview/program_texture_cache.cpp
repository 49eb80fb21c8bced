#include "preview/program_texture_cache.hpp"

#include <algorithm>

namespace tavik::preview {

namespace {

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

void ProgramTextureCache::evict_one() {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.last_use < oldest->second.last_use) oldest = it;
    }
    total_bytes_ = saturating_sub(total_bytes_, oldest->second.bytes);
    if (latest_ == oldest->first) latest_.reset();
    entries_.erase(oldest);
}

gpu::TextureView ProgramTextureCache::insert(const ProgramTextureKey& key, std::uint32_t width, std::uint32_t height,
                                             std::shared_ptr<gpu::Texture> texture) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels > kMaxPixels) return texture;
    const std::uint64_t bytes = pixels * 4;
    while (!entries_.empty() && (entries_.size() > kMaxEntries - 1 || total_bytes_ + bytes > kMaxBytes)) {
        evict_one();
    }
    total_bytes_ += bytes;
    const Slot slot{key, width, height};
    Entry entry{bytes, use_counter_, std::move(texture)};
    gpu::TextureView view = entry.texture;
    if (auto found = entries_.find(slot); found != entries_.end()) {
        total_bytes_ = saturating_sub(total_bytes_, found->second.bytes);
        found->second = std::move(entry);
    } else {
        entries_.emplace(slot, std::move(entry));
    }
    latest_ = slot;
    return view;
}

namespace {

void copy_pixels(const gpu::Texture& source, gpu::Texture& target) {
    const std::size_t n = std::min(target.bgra.size(), source.bgra.size());
    std::copy_n(source.bgra.begin(), n, target.bgra.begin());
    std::fill(target.bgra.begin() + static_cast<std::ptrdiff_t>(n), target.bgra.end(), std::uint8_t{0});
}

}  // namespace

gpu::TextureView ProgramTextureCache::insert_copy(const ProgramTextureKey& key, const gpu::Texture& source,
                                                  std::uint32_t width, std::uint32_t height) {
    ++use_counter_;
    auto copy = gpu::Texture::make("tavik settled program frame", width, height);
    copy_pixels(source, *copy);
    return insert(key, width, height, std::move(copy));
}

std::optional<gpu::TextureView> ProgramTextureCache::lookup(const ProgramTextureKey& key, std::uint32_t width,
                                                            std::uint32_t height) {
    ++use_counter_;
    const Slot slot{key, width, height};
    const auto found = entries_.find(slot);
    if (found == entries_.end()) return std::nullopt;
    found->second.last_use = use_counter_;
    latest_ = slot;
    return gpu::TextureView(found->second.texture);
}

std::optional<CachedView> ProgramTextureCache::latest_view() const {
    if (!latest_) return std::nullopt;
    const auto found = entries_.find(*latest_);
    if (found == entries_.end()) return std::nullopt;
    return CachedView{found->second.texture, std::get<1>(*latest_), std::get<2>(*latest_)};
}

void ProgramTextureCache::remember_shown(CachedView frame, const ShownPlacement& placement,
                                         std::uint64_t surface_epoch) {
    shown_copy_.reset();
    shown_ = Shown{{std::move(frame), placement}, surface_epoch};
}

void ProgramTextureCache::remember_shown_copy(const gpu::Texture& source, std::uint32_t width, std::uint32_t height,
                                              const ShownPlacement& placement, std::uint64_t surface_epoch) {
    std::shared_ptr<gpu::Texture> copy = std::move(shown_copy_);
    shown_.reset();  // its view of the copy must not count as another holder
    if (!copy || copy.use_count() != 1 || copy->width != width || copy->height != height) {
        copy = gpu::Texture::make("tavik shown program frame", width, height);
    }
    copy_pixels(source, *copy);
    shown_copy_ = copy;
    shown_ = Shown{{CachedView{std::move(copy), width, height}, placement}, surface_epoch};
}

std::shared_ptr<gpu::Texture> ProgramTextureCache::shown_candidate(std::uint32_t width, std::uint32_t height) {
    std::shared_ptr<gpu::Texture> candidate = std::move(candidate_);
    if (!candidate || candidate.use_count() != 1 || candidate->width != width || candidate->height != height) {
        candidate = gpu::Texture::make("tavik shown program frame", width, height);
    }
    return candidate;
}

void ProgramTextureCache::remember_shown_candidate(std::shared_ptr<gpu::Texture> texture,
                                                   const ShownPlacement& placement, std::uint64_t surface_epoch) {
    const std::uint32_t width = texture->width;
    const std::uint32_t height = texture->height;
    candidate_ = std::move(shown_copy_);
    shown_copy_ = texture;
    shown_ = Shown{{CachedView{std::move(texture), width, height}, placement}, surface_epoch};
}

void ProgramTextureCache::forget_shown() {
    shown_.reset();
    shown_copy_.reset();
}

std::optional<ShownFrame> ProgramTextureCache::shown(std::uint64_t surface_epoch) const {
    if (!shown_ || shown_->surface_epoch != surface_epoch) return std::nullopt;
    return shown_->frame;
}

}  // namespace tavik::preview
