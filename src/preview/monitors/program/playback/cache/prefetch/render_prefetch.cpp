#include "preview/monitors/program/playback/cache/prefetch/render_prefetch.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

RenderPrefetchShared::RenderPrefetchShared()
    : busy(std::make_shared<std::atomic<bool>>(false)),
      stop(std::make_shared<std::atomic<bool>>(false)),
      current_render_cancel(std::make_shared<CancelSlot>()),
      requested_frame(std::make_shared<std::atomic<std::uint32_t>>(0)),
      held_clock_frame(std::make_shared<std::atomic<std::uint32_t>>(kNoFrame)),
      last_rendered_frame(std::make_shared<std::atomic<std::uint32_t>>(kNoFrame)),
      last_step_cost_ns(std::make_shared<std::atomic<std::uint64_t>>(0)),
      smoothed_render_cost_ns(std::make_shared<std::atomic<std::uint64_t>>(0)),
      render_cursor(std::make_shared<std::atomic<std::uint32_t>>(kNoFrame)),
      lead_frames(std::make_shared<std::atomic<std::uint32_t>>(0)),
      gpu_ready(shared_gpu_ready()) {}

RenderPrefetch::~RenderPrefetch() { stop(); }

RenderPrefetch& RenderPrefetch::operator=(RenderPrefetch&& other) noexcept {
    if (this != &other) {
        stop();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

void RenderPrefetch::stop() {
    if (shared_.stop) shared_.stop->store(true, std::memory_order_release);
    if (!shared_.current_render_cancel) return;
    RenderPrefetchShared::CancelSlot& slot = *shared_.current_render_cancel;
    std::lock_guard lock(slot.mutex);
    if (!slot.poisoned && slot.flag) slot.flag->store(true, std::memory_order_release);
}

void RenderPrefetch::set_current_render(CancelFlag flag) {
    RenderPrefetchShared::CancelSlot& slot = *shared_.current_render_cancel;
    std::lock_guard lock(slot.mutex);
    slot.flag = std::move(flag);
}

void RenderPrefetch::adopt_progress(const utils::Uuid& identity, DecoderProgress progress) {
    if (progress.identity != identity || !progress.last_step_cost_ns || !progress.render_cursor) return;
    shared_.last_step_cost_ns = std::move(progress.last_step_cost_ns);
    shared_.render_cursor = std::move(progress.render_cursor);
}

DecoderProgress RenderPrefetch::progress(const utils::Uuid& identity) const {
    return DecoderProgress{identity, shared_.last_step_cost_ns, shared_.render_cursor};
}

std::array<std::uint8_t, 6> playback_variant_bytes(bool proxy, bool effects, std::uint8_t preview_divisor) {
    return {static_cast<std::uint8_t>(proxy ? 1 : 0), 1, static_cast<std::uint8_t>(effects ? 1 : 0), 0, 0,
            preview_divisor};
}

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
