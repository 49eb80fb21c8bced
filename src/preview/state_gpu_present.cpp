// The Program monitor's present slots: leases for renderers, the wait for
// a written slot, its present or read-back, and the completion signal.

#include <thread>

#include <fmt/format.h>

#include "preview/metal_preview_state.hpp"
#include "preview/scrub_diag.hpp"
#include "utils/log.hpp"

namespace tavik::preview {

namespace {

constexpr std::string_view kGpuPresentLogTarget = "tavik_app_lib::preview::gpu_present_pool";
constexpr std::size_t kScrubSlots = 3;
constexpr std::size_t kPlaybackSlots = 8;

GpuPresentLease lease_of(GpuPresentPool& pool, std::size_t index) {
    PoolSlot& s = pool.slots[index];
    GpuPresentLease lease(s.busy, s.slot, pool.completion, pool.availability);
    lease.index = index;
    lease.slot_id = s.id;
    lease.pool_id = pool.id;
    lease.adapter_luid = pool.adapter_luid;
    lease.wait_value = s.done_signal;
    lease.width = s.slot->width;
    lease.height = s.slot->height;
    return lease;
}

}  // namespace

void MetalPreviewState::set_slot_allocator(std::shared_ptr<SlotAllocator> allocator) {
    std::lock_guard lock(slot_allocator_mutex_);
    slot_allocator_ = std::move(allocator);
}

std::optional<GpuPresentLease> MetalPreviewState::acquire_gpu_present_lease(std::uint32_t width,
                                                                            std::uint32_t height) {
    AcquireOutcome outcome = acquire_gpu_present_lease_with_slots(width, height, kScrubSlots);
    if (auto* lease = std::get_if<GpuPresentLease>(&outcome)) return std::move(*lease);
    return std::nullopt;
}

AcquireOutcome MetalPreviewState::acquire_gpu_present_lease_with_slots(std::uint32_t width, std::uint32_t height,
                                                                       std::size_t slots) {
    if (gpu_present_disabled()) return LeaseUnavailable{};
    std::shared_ptr<SlotAllocator> allocator;
    {
        std::lock_guard lock(slot_allocator_mutex_);
        allocator = slot_allocator_;
    }
    std::lock_guard lock(inner_mutex_);
    if (!inner_ || inner_->gpu->device_lost()->load(std::memory_order_acquire)) return LeaseUnavailable{};
    PresentPoolField& field = inner_->present_pool;
    if (std::holds_alternative<std::monostate>(field)) {
        if (!allocator) {
            field = PoolUnavailable{};
            log::info(kGpuPresentLogTarget, "Program GPU present pool created");
        } else {
            auto& pool = field.emplace<GpuPresentPool>(std::move(allocator));
            log::info(kGpuPresentLogTarget, "Program GPU present pool created",
                      {{"adapter_luid", std::to_string(pool.adapter_luid)}});
        }
    }
    auto* pool = std::get_if<GpuPresentPool>(&field);
    if (!pool) return LeaseUnavailable{};

    // Read before the slots are looked at, so a release meanwhile is never missed.
    const std::uint64_t generation = pool->availability->read();
    const LeaseBusy busy{generation, pool->availability};
    std::size_t in_use = 0;
    for (const PoolSlot& s : pool->slots) in_use += s.busy->load(std::memory_order_acquire) ? 1 : 0;
    const bool fits = !pool->slots.empty() && pool->slots.front().slot->width == width &&
                      pool->slots.front().slot->height == height && pool->slots.size() >= slots;
    if (fits) {
        if (in_use >= slots) return busy;
    } else {
        if (in_use > 0) return busy;
        std::vector<PoolSlot> rebuilt;
        for (std::size_t k = 0; k < slots; ++k) {
            std::optional<SharedSlot> made = pool->allocator->create(width, height);
            if (!made) return LeaseUnavailable{};
            rebuilt.push_back({std::make_shared<SharedSlot>(std::move(*made)), std::make_shared<std::atomic<bool>>(false),
                               next_present_id(), 0});
        }
        pool->slots = std::move(rebuilt);
    }
    // A pool built for more slots keeps them, yet lends at most `slots` at once.
    if (in_use >= slots) return busy;
    for (std::size_t k = 0; k < pool->slots.size(); ++k) {
        bool expected = false;
        if (pool->slots[k].busy->compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            return lease_of(*pool, k);
        }
    }
    return busy;
}

AcquireUntilOutcome MetalPreviewState::acquire_playback_gpu_present_lease_until(
    std::uint32_t width, std::uint32_t height, std::chrono::steady_clock::time_point deadline,
    const std::function<bool()>& is_current) {
    return acquire_until([&] { return acquire_gpu_present_lease_with_slots(width, height, kPlaybackSlots); },
                         deadline, is_current);
}

void MetalPreviewState::wait_for_gpu_presents(std::uint64_t max_pending,
                                              std::chrono::steady_clock::time_point deadline) {
    while (true) {
        {
            std::lock_guard lock(inner_mutex_);
            if (!inner_) return;
            auto* pool = std::get_if<GpuPresentPool>(&inner_->present_pool);
            if (!pool || pool->pending() <= max_pending) return;
        }
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void MetalPreviewState::read_back_gpu_frame(const GpuPresentLease& lease, const GpuSlotFrame& frame,
                                            PixelCallback callback) {
    std::lock_guard lock(inner_mutex_);
    if (!inner_) return;
    auto* pool = std::get_if<GpuPresentPool>(&inner_->present_pool);
    if (!pool) return;
    if (!pool->wait_for(lease.index, lease.slot_id, frame)) return;
    if (auto texture = pool->slot_texture(lease.index, lease.slot_id)) {
        read_back_slot(readback_threads_, *texture, frame, std::move(callback));
    }
    pool->release_after_submitted(lease.index, lease.slot_id);
}

std::expected<std::optional<std::chrono::steady_clock::time_point>, MetalPreviewError>
MetalPreviewState::render_program_gpu_frame(const GpuPresentLease& lease, const GpuSlotFrame& frame,
                                            PixelCallback scope_pixels, std::optional<double> time_secs,
                                            const std::optional<ProgramTextureKey>& key, bool refresh) {
    using Painted = std::optional<std::chrono::steady_clock::time_point>;
    if (pending_bounds_.pending.load()) return Painted{};
    const ProgramViewSettings settings = copy_view_settings();
    auto overlay = resolve_overlay(refresh, time_secs);
    if (!overlay) return std::unexpected(overlay.error());

    auto lock = scrub_diag::measure("gpu_present_inner_lock", [&] { return std::unique_lock(inner_mutex_); });
    if (!inner_ || !inner_->program.surface) return Painted{};
    MetalPreviewInner& inner = *inner_;
    auto set = scrub_diag::measure("gpu_present_color_space",
                                   [&] { return inner.program.view.set_display_color_space(frame.color_space); });
    if (!set) return std::unexpected(set.error());
    auto* pool = std::get_if<GpuPresentPool>(&inner.present_pool);
    if (!pool) return Painted{};
    std::optional<gpu::TextureView> view =
        scrub_diag::measure("gpu_present_ready_fence", [&] { return pool->wait_for(lease.index, lease.slot_id, frame); });
    if (!view) return Painted{};
    scrub_diag::measure("gpu_present_overlay", [&] { inner.program.surface->set_overlay(*inner.gpu, *overlay); });

    // Read before the present: an invalidation after it must not bless this picture.
    const std::uint64_t surface_epoch = program_scheduler_.surface_epoch.load(std::memory_order_acquire);
    const gpu::Size size{frame.width, frame.height};
    PresentFrameArgs args = placed_frame({}, *view, size, size, settings);
    auto painted = inner.program.surface->render_program_frame_with_outcome(*inner.gpu, std::move(args));
    view.reset();
    if (!painted) return std::unexpected(painted.error());

    Painted at;
    if (*painted) {
        at = std::chrono::steady_clock::now();
        tick_capture::presented(frame.tick_id);
    }
    const std::shared_ptr<gpu::Texture> slot = pool->slot_texture(lease.index, lease.slot_id);
    scrub_diag::measure("gpu_present_scope_copy", [&] {
        if (*painted && slot && scope_pixels) read_back_slot(readback_threads_, *slot, frame, std::move(scope_pixels));
    });
    if (*painted && !slot) inner.program_textures.forget_shown();
    if (*painted && slot) {
        // The slot is written again by its next lease: what stays on screen is kept as a copy.
        const ShownPlacement shown{.sequence_size = {slot->width, slot->height}};
        if (key) {
            gpu::TextureView copy = inner.program_textures.insert_copy(*key, *slot, slot->width, slot->height);
            inner.program_textures.remember_shown({std::move(copy), slot->width, slot->height}, shown, surface_epoch);
        } else {
            inner.program_textures.remember_shown_copy(*slot, slot->width, slot->height, shown, surface_epoch);
        }
    }
    scrub_diag::measure("gpu_present_done_signal", [&] { pool->release_after_submitted(lease.index, lease.slot_id); });
    if (scrub_diag_enabled()) {
        scrub_diag::write_diagnostic(fmt::format("present gpu_frame={} painted={}", frame.tick_id, *painted));
    }
    return at;
}

}  // namespace tavik::preview
