#include "preview/gpu/shared_gpu.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "preview/gpu/gpu_loss.hpp"

namespace tavik::preview::gpu {

namespace {

constexpr std::uint64_t kRowAlignment = 256;

// The direct write: tightly packed rows into the texture.
void write_texture(Texture& texture, std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min(texture.bgra.size(), bytes.size());
    std::copy_n(bytes.begin(), n, texture.bgra.begin());
}

}  // namespace

bool reuse_upload_staging_enabled() {
    static const bool on = [] {
        const char* value = std::getenv("TAVIK_GPU_REUSE_UPLOAD_STAGING");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return on;
}

std::shared_ptr<Texture> FrameTexturePool::take(std::uint32_t width, std::uint32_t height) {
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (std::get<0>(entries_[i]) == width && std::get<1>(entries_[i]) == height) matches.push_back(i);
    }
    if (matches.size() >= kPerSize) {
        ++next_;
        return std::get<2>(entries_[matches[next_ % matches.size()]]);
    }
    if (entries_.size() > kMaxEntries) {
        const auto other = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) {
            return std::get<0>(e) != width || std::get<1>(e) != height;
        });
        if (other != entries_.end()) entries_.erase(other);
    }
    auto texture = Texture::make("program-frame-bgra-pooled", width, height);
    entries_.emplace_back(width, height, texture);
    return texture;
}

std::uint64_t UploadStaging::retained_bytes() const {
    std::uint64_t sum = 0;
    for (const Slot& s : slots_) sum += s.buffer.size();
    return sum;
}

UploadStats UploadStaging::stats() const {
    return {retained_bytes(), peak_bytes_, allocations_, hits_, misses_, busy_, fallbacks_};
}

bool UploadStaging::copy_through(SoftwareDevice& device, Slot& slot, Texture& texture,
                                 std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                                 std::uint64_t padded_row) {
    const std::uint64_t row = std::uint64_t{width} * 4;
    tick_capture::measure_upload_cpu([&] {
        if (row == padded_row) {
            std::copy_n(bytes.begin(), row * height, slot.buffer.begin());
        } else {
            for (std::uint64_t r = 0; r < height; ++r) {
                std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(r * row), row,
                            slot.buffer.begin() + static_cast<std::ptrdiff_t>(r * padded_row));
            }
        }
    });
    slot.state->store(InFlight);
    // The queue runs the buffer-to-texture copy at once: padded rows in.
    tick_capture::measure("upload_staging_submit", [&] {
        for (std::uint64_t r = 0; r < height; ++r) {
            std::copy_n(slot.buffer.begin() + static_cast<std::ptrdiff_t>(r * padded_row), row,
                        texture.bgra.begin() + static_cast<std::ptrdiff_t>(r * row));
        }
    });
    tick_capture::measure("upload_staging_remap", [&] {
        device.request_map([state = slot.state](bool ok) { state->store(ok ? Ready : Failed); });
    });
    return true;
}

bool UploadStaging::upload(SoftwareDevice& device, Texture& texture, std::span<const std::uint8_t> bytes,
                           std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width >= (1u << 30)) return false;
    const std::uint64_t row = std::uint64_t{width} * 4;
    if (bytes.size() < row * height || row > (1ull << 32) - 256) return false;
    if (texture.width != width || texture.height != height) return false;
    const std::uint64_t padded_row = (row + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    const std::uint64_t needed = padded_row * height;
    if (needed > kBudgetBytes) return false;

    tick_capture::measure("upload_staging_poll", [&] { device.poll(); });
    std::erase_if(slots_, [](const Slot& s) { return s.state->load() == Failed; });

    for (Slot& s : slots_) {
        if (s.state->load() == Ready && s.buffer.size() >= needed) {
            ++hits_;
            return copy_through(device, s, texture, bytes, width, height, padded_row);
        }
    }
    ++misses_;
    for (;;) {
        if (slots_.empty() || (retained_bytes() + needed <= kBudgetBytes && slots_.size() < kMaxSlots)) break;
        const auto ready = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.state->load() == Ready; });
        if (ready == slots_.end()) {
            ++busy_;
            return false;
        }
        // The last slot takes the freed place.
        *ready = std::move(slots_.back());
        slots_.pop_back();
    }
    Slot& slot = tick_capture::measure("upload_staging_allocate", [&]() -> Slot& {
        slots_.push_back({std::vector<std::uint8_t>(needed), std::make_shared<std::atomic<std::uint8_t>>(Ready)});
        ++allocations_;
        peak_bytes_ = std::max(peak_bytes_, retained_bytes());
        return slots_.back();
    });
    return copy_through(device, slot, texture, bytes, width, height, padded_row);
}

std::expected<std::shared_ptr<SharedGpu>, MetalPreviewError> SharedGpu::create(
    std::shared_ptr<const std::function<void()>> on_device_lost, Options options) {
    auto gpu = std::make_shared<SharedGpu>(options.reuse_upload_staging.value_or(reuse_upload_staging_enabled()));
    gpu->on_device_lost_ = on_device_lost;
    watch_device(gpu->device_, gpu->device_lost_, std::move(on_device_lost));
    return gpu;
}

std::shared_ptr<Texture> SharedGpu::upload_bgra_frame(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                      std::uint32_t height) {
    auto texture = Texture::make("scrub-frame-bgra", width, height);
    write_texture(*texture, bytes);
    return texture;
}

std::shared_ptr<Texture> SharedGpu::upload_bgra_frame_pooled(std::span<const std::uint8_t> bytes,
                                                             std::uint32_t width, std::uint32_t height) {
    std::lock_guard pool(frame_pool_mutex_);
    return upload_bgra_into_pool(frame_pool_, bytes, width, height, "video");
}

std::shared_ptr<Texture> SharedGpu::upload_bgra_into_pool(FrameTexturePool& pool, std::span<const std::uint8_t> bytes,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::string_view label) {
    std::shared_ptr<Texture> texture =
        tick_capture::measure("pooled_texture_take", [&] { return pool.take(width, height); });
    upload_bgra_into(*texture, bytes, label);
    return texture;
}

void SharedGpu::upload_bgra_into(Texture& texture, std::span<const std::uint8_t> bytes, std::string_view label) {
    const std::uint32_t width = texture.width;
    const std::uint32_t height = texture.height;
    bool staged = false;
    std::optional<UploadStats> stats;
    if (reuse_upload_staging_ && !device_lost_->load(std::memory_order_acquire)) {
        std::unique_lock staging = tick_capture::measure("upload_staging_lock", [&] { return std::unique_lock(staging_mutex_); });
        staged = staging_.upload(device_, texture, bytes, width, height);
        if (!staged) staging_.count_fallback();
        stats = staging_.stats();
    }
    tick_capture::upload(label, width, height, staged, stats);
    if (!staged) tick_capture::measure("pooled_texture_write", [&] { write_texture(texture, bytes); });
}

UploadStats SharedGpu::staging_stats() {
    std::lock_guard staging(staging_mutex_);
    return staging_.stats();
}

}  // namespace tavik::preview::gpu
