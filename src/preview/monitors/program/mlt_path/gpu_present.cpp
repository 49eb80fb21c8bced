#include "preview/monitors/program/mlt_path/gpu_present.hpp"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "preview/metal_preview_state.hpp"
#include "preview/program_picture.hpp"
#include "preview/scheduler_paint.hpp"
#include "runtime/guarded.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {

namespace presented = commands::mlt_frame::presented;

namespace {

constexpr std::uint64_t kScopePullWindowMs = 1000;
constexpr std::chrono::milliseconds kSettleWait{100};

bool raised(const std::shared_ptr<std::atomic<bool>>& flag) { return flag && flag->load(std::memory_order_acquire); }

// The read-back rows as a frame of their own.
SharedBgraFrame frame_from_pixels(preview::ReadbackPixels pixels) {
    auto frame = std::make_shared<mlt::timeline::BgraFrame>();
    frame->width = pixels.width;
    frame->height = pixels.height;
    frame->stride = pixels.stride != 0 ? pixels.stride : std::uint64_t{pixels.width} * 4;
    frame->frame = pixels.tick_id;
    frame->display_color_space = static_cast<mlt::timeline::DisplayColorSpace>(pixels.color_space);
    frame->bytes.buffer() = std::move(pixels.bgra);
    return frame;
}

}  // namespace

bool gpu_settle_enabled_value(const char* value) { return value == nullptr || std::string_view(value) != "0"; }

bool gpu_settle_enabled() {
    static const bool enabled = gpu_settle_enabled_value(std::getenv("TAVIK_GPU_SETTLE"));
    return enabled;
}

bool settles_on_gpu_with(bool enabled, std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                         std::uint32_t target_height) {
    if (!enabled) return false;
    if (width == 0 || height == 0 || target_width == 0 || target_height == 0) return true;
    return std::uint64_t{width} * target_height == std::uint64_t{target_width} * height;
}

bool settles_on_gpu(std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                    std::uint32_t target_height) {
    return settles_on_gpu_with(gpu_settle_enabled(), width, height, target_width, target_height);
}

runtime::Task<bool> SettleSignal::wait_until(std::chrono::steady_clock::time_point deadline) const {
    while (true) {
        const State now = state();
        if (now != State::Pending) co_return now == State::Fired;
        if (std::chrono::steady_clock::now() >= deadline) co_return false;
        co_await runtime::sleep_for(std::chrono::milliseconds(1));
    }
}

SettleSender::SettleSender(std::shared_ptr<SettleSignal> signal) : link_(std::make_shared<Link>(std::move(signal))) {}

preview::PixelCallback readback(GpuSettle settle, bool painted, std::uint64_t presented_generation,
                                SettleSender done) {
    return [settle = std::move(settle), painted, presented_generation,
            done = std::optional<SettleSender>(std::move(done))](preview::ReadbackPixels pixels) mutable {
        SharedBgraFrame frame = frame_from_pixels(std::move(pixels));
        if (!painted) {
            // A waiter sees the signal closed, never fired.
            done.reset();
            if (settle.store && settle.stores.store_superseded) settle.stores.store_superseded(std::move(frame));
            return;
        }
        same_graph::remember(settle.key, settle.revision, frame);
        // Skipped when another frame was published since this one was
        // presented: a late read-back never replaces a newer picture.
        presented::publish_presented_program_frame_if_current(
            presented_generation,
            presented::PresentedProgramFrame{presented::PresentedPicture{frame}, settle.presented.sequence_id,
                                             settle.presented.sequence_version, settle.presented.surface_epoch,
                                             settle.presented.time_secs, settle.presented.variant});
        done->fire();
        if (settle.store && settle.stores.store_frame) settle.stores.store_frame(std::move(frame));
    };
}

std::function<Result<bool>()> gpu_present_action(preview::MetalPreviewState& preview,
                                                 const preview::GpuPresentLease& lease,
                                                 const preview::GpuSlotFrame& slot, std::optional<double> time,
                                                 const presented::PresentedIdentity& identity, bool settles,
                                                 std::uint64_t& generation) {
    return [&preview, &lease, slot, time, identity, settles, &generation]() -> Result<bool> {
        generation = presented::presented_records().generation();
        preview::PixelCallback scope;
        // A settling frame reaches the scopes through its own read-back;
        // any other only through the scope read-back of the present.
        if (!settles) {
            if (auto granted = presented::gpu_scope_readback(identity)) {
                scope = [readback = *granted](preview::ReadbackPixels pixels) mutable {
                    readback.consume(frame_from_pixels(std::move(pixels)));
                };
            }
        }
        auto shown = preview.render_program_gpu_frame(lease, slot, std::move(scope), time, std::nullopt, true);
        if (!shown) {
            if (shown.error().kind() == preview::MetalPreviewError::Kind::OverlayFrameNotReady) return false;
            return std::unexpected(TavikError{
                error_kind::PlaybackError{"GPU-resident Program frame present failed: " + shown.error().to_string()}});
        }
        return shown->has_value();
    };
}

runtime::Task<Result<bool>> paint_gpu_frame_if_current(GpuPaintRequest request) {
    const bool settles = request.settle.has_value();
    std::uint64_t generation = presented::presented_records().generation();
    Result<bool> painted = false;
    {
        // The paint lock nests inside the proxy-mode lock, as for CPU frames.
        auto proxy_mode = co_await request.app_state.playback.proxy_mode.lock();
        const state::app::CacheDomain& cache = request.app_state.cache;
        const bool valid = *proxy_mode == request.proxy_mode && !raised(request.cancel) &&
                           cache.sequence_version() == request.revision && cache.generation() == request.cache_epoch;
        if (valid) {
            auto present = gpu_present_action(request.preview, request.lease, request.slot, request.frame_time,
                                              request.presented, settles, generation);
            preview::PreviewScheduler& scheduler = request.preview.scheduler();
            auto always = [] { return true; };
            painted = settles ? preview::paint_if_latest_confirmed(scheduler, request.request_id, request.paint_token,
                                                                   always, present)
                              : preview::paint_if_motion_current_confirmed(scheduler, request.request_id,
                                                                           request.paint_token, always, present);
        }
    }
    if (!painted) co_return std::unexpected(std::move(painted).error());
    if (*painted && std::isfinite(request.frame_time)) preview::program_picture::record(request.frame_time);

    if (request.settle) {
        auto signal = std::make_shared<SettleSignal>();
        preview::PixelCallback action = readback(std::move(*request.settle), *painted, generation, SettleSender(signal));
        request.preview.read_back_gpu_frame(request.lease, request.slot, std::move(action));
        // Only the scopes need the read-back soon; then wait a little for it.
        if (*painted && presented::scope_pulled_within(kScopePullWindowMs)) {
            const auto deadline = std::chrono::steady_clock::now() + kSettleWait;
            co_await signal->wait_until(deadline);
        }
    }
    if (*painted && request.record) request.record(settles ? path_label::kMltRender : path_label::kMltRenderGpu);
    co_return *painted;
}

}  // namespace tavik::commands::metal_preview::program::mlt_path
