#pragma once
// The one drawing device every monitor of the preview shares, and its frame
// uploads: a plain route that makes a texture per frame, and a pooled route
// that recycles textures per size and, with TAVIK_GPU_REUSE_UPLOAD_STAGING
// "1", recycles staging buffers as well. Lock order: a pool, then staging.
//
//   auto gpu = SharedGpu::create(on_device_lost);
//   auto texture = (*gpu)->upload_bgra_frame_pooled(bytes, 1920, 1080);

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "preview/preview_error.hpp"
#include "preview/gpu/software_device.hpp"
#include "preview/gpu/texture.hpp"
#include "preview/tick_capture.hpp"

namespace tavik::preview::gpu {

// Recycled textures: up to 3 per size, sizes no longer used dropped one at
// a time once more than 8 textures are held.
class FrameTexturePool {
public:
    static constexpr std::size_t kPerSize = 3;
    static constexpr std::size_t kMaxEntries = 8;

    std::shared_ptr<Texture> take(std::uint32_t width, std::uint32_t height);
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::shared_ptr<Texture>>> entries_;
    std::uint64_t next_ = 0;
};

// Staging buffers retained between uploads: at most 6 and 64 MiB.
class UploadStaging {
public:
    static constexpr std::size_t kMaxSlots = 6;
    static constexpr std::uint64_t kBudgetBytes = 64ull << 20;

    enum SlotState : std::uint8_t { InFlight = 0, Ready = 1, Failed = 2 };

    // Copies the frame into `texture` through a staging slot; false: the
    // caller writes it directly (a fallback, counted by the caller).
    bool upload(SoftwareDevice& device, Texture& texture, std::span<const std::uint8_t> bytes,
                std::uint32_t width, std::uint32_t height);
    UploadStats stats() const;
    void count_fallback() { ++fallbacks_; }
    std::size_t slot_count() const { return slots_.size(); }

private:
    struct Slot {
        std::vector<std::uint8_t> buffer;  // its capacity is the slot's size
        std::shared_ptr<std::atomic<std::uint8_t>> state;
    };
    std::uint64_t retained_bytes() const;
    bool copy_through(SoftwareDevice& device, Slot& slot, Texture& texture, std::span<const std::uint8_t> bytes,
                      std::uint32_t width, std::uint32_t height, std::uint64_t padded_row);

    std::vector<Slot> slots_;
    std::uint64_t allocations_ = 0, hits_ = 0, misses_ = 0, busy_ = 0, fallbacks_ = 0, peak_bytes_ = 0;
};

class SharedGpu {
public:
    struct Options {
        // Overrides TAVIK_GPU_REUSE_UPLOAD_STAGING (tests).
        std::optional<bool> reuse_upload_staging;
    };

    static std::expected<std::shared_ptr<SharedGpu>, MetalPreviewError> create(
        std::shared_ptr<const std::function<void()>> on_device_lost, Options options = {});

    SoftwareDevice& device() { return device_; }
    const std::shared_ptr<std::atomic<bool>>& device_lost() const { return device_lost_; }

    // A fresh texture "scrub-frame-bgra" holding the frame.
    std::shared_ptr<Texture> upload_bgra_frame(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                               std::uint32_t height);
    // Through the shared program pool, labelled "video" in the tick capture.
    std::shared_ptr<Texture> upload_bgra_frame_pooled(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                      std::uint32_t height);
    // For a pool the caller has locked; `label` names the upload in the tick capture.
    std::shared_ptr<Texture> upload_bgra_into_pool(FrameTexturePool& pool, std::span<const std::uint8_t> bytes,
                                                   std::uint32_t width, std::uint32_t height, std::string_view label);
    // Into a texture the caller owns and nobody reads meanwhile, at its own size.
    void upload_bgra_into(Texture& texture, std::span<const std::uint8_t> bytes, std::string_view label);

    UploadStats staging_stats();

    explicit SharedGpu(bool reuse_upload_staging) : reuse_upload_staging_(reuse_upload_staging) {}

private:
    SoftwareDevice device_;
    std::mutex frame_pool_mutex_;
    FrameTexturePool frame_pool_;  // guarded by frame_pool_mutex_
    std::mutex staging_mutex_;
    UploadStaging staging_;  // guarded by staging_mutex_
    std::shared_ptr<std::atomic<bool>> device_lost_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<const std::function<void()>> on_device_lost_;
    const bool reuse_upload_staging_;
};

// TAVIK_GPU_REUSE_UPLOAD_STAGING is exactly "1"; read once.
bool reuse_upload_staging_enabled();

}  // namespace tavik::preview::gpu
