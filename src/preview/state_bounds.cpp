// Monitor geometry from the page: the slots that hold it until it can be
// applied, the program monitor's bounds with sequence numbers and
// acknowledgement, frame-only moves, the source monitor's bounds with its
// lazy creation, and the retry loop that applies geometry later when a
// render holds the locks. The main thread never waits for a lock a render
// may hold: it tries, and keeps the geometry pending when they are busy.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <limits>

#include "platform/editor_window_label.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "runtime/runtime.hpp"
#include "utils/log.hpp"

namespace tavik::preview {

namespace {

constexpr std::string_view kBoundsLogTarget = "tavik_app_lib::preview::state_bounds";

using commands::project_windows::is_editor_window;

std::uint32_t saturate_u32(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0));
}

// The drawable clamped for the device: longer side at most 8192 (scaled,
// rounded), each side at least 1 and at most the device's texture limit.
gpu::Size clamp_for_device(std::pair<std::uint32_t, std::uint32_t> size, std::uint32_t max_side) {
    const gpu::Size capped = MonitorSurface::configured_size(size.first, size.second);
    const std::uint32_t limit = std::max<std::uint32_t>(max_side, 1);
    return {std::clamp<std::uint32_t>(capped.width, 1, limit), std::clamp<std::uint32_t>(capped.height, 1, limit)};
}

template <typename T>
std::optional<T> take(std::mutex& mutex, std::optional<T>& slot) {
    std::lock_guard lock(mutex);
    return std::exchange(slot, std::nullopt);
}

// The locks a drain needs, all tried without waiting; none when one is busy.
struct DrainLocks {
    std::unique_lock<std::mutex> surface_change;
    std::unique_lock<std::mutex> inner;
    std::unique_lock<std::mutex> fullscreen;
};

std::optional<DrainLocks> try_drain_locks(std::mutex* surface_change, std::mutex& inner, std::mutex& fullscreen) {
    DrainLocks locks;
    if (surface_change != nullptr) {
        locks.surface_change = std::unique_lock(*surface_change, std::try_to_lock);
        if (!locks.surface_change.owns_lock()) return std::nullopt;
    }
    locks.inner = std::unique_lock(inner, std::try_to_lock);
    if (!locks.inner.owns_lock()) return std::nullopt;
    locks.fullscreen = std::unique_lock(fullscreen, std::try_to_lock);
    if (!locks.fullscreen.owns_lock()) return std::nullopt;
    return locks;
}

template <typename T>
bool holds(std::mutex& mutex, const std::optional<T>& slot) {
    std::lock_guard lock(mutex);
    return slot.has_value();
}

}  // namespace

// --- Slots ---

void PendingBoundsSlot::set_program(const PreviewBounds& bounds, std::uint64_t seq) {
    {
        std::lock_guard lock(program_mutex_);
        if (!program_ || seq >= program_->second) program_ = std::pair{bounds, seq};
    }
    pending.store(true);
}

void PendingBoundsSlot::set_program_frame(const PreviewBounds& bounds) {
    std::lock_guard lock(program_frame_mutex_);
    program_frame_ = bounds;
}

void PendingBoundsSlot::set_source(const PreviewBounds& bounds) {
    std::lock_guard lock(source_mutex_);
    source_ = bounds;
}

void PendingBoundsSlot::set_source_frame(const PreviewBounds& bounds) {
    std::lock_guard lock(source_frame_mutex_);
    source_frame_ = bounds;
}

std::optional<std::pair<PreviewBounds, std::uint64_t>> PendingBoundsSlot::take_program() {
    return take(program_mutex_, program_);
}
std::optional<PreviewBounds> PendingBoundsSlot::take_program_frame() {
    return take(program_frame_mutex_, program_frame_);
}
std::optional<PreviewBounds> PendingBoundsSlot::take_source() { return take(source_mutex_, source_); }
std::optional<PreviewBounds> PendingBoundsSlot::take_source_frame() {
    return take(source_frame_mutex_, source_frame_);
}

void PendingBoundsSlot::recompute_pending() {
    const bool program = holds(program_mutex_, program_);
    const bool source = holds(source_mutex_, source_);
    pending.store(program || source);
}

bool PendingBoundsSlot::has_pending() const {
    return holds(program_mutex_, program_) || holds(source_mutex_, source_) ||
           holds(program_frame_mutex_, program_frame_) || holds(source_frame_mutex_, source_frame_);
}

void BoundsAck::acknowledge(std::uint64_t seq) {
    {
        std::lock_guard lock(mutex_);
        if (seq <= value_) return;
        value_ = seq;
    }
    changed_.notify_all();
}

std::uint64_t BoundsAck::value() const {
    std::lock_guard lock(mutex_);
    return value_;
}

bool BoundsAck::wait_for(std::uint64_t seq, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return value_ >= seq; });
}

// --- Retry loop ---

namespace {

// Holds the state weakly: the state lives in the application's managed
// state, so once it is gone the application is too and nothing is posted.
runtime::Task<void> retry_loop(std::weak_ptr<MetalPreviewState> weak, platform::AppHandle* app) {
    static constexpr std::array<int, 5> kDelaysMs{2, 4, 8, 16, 32};
    std::uint32_t attempts = 0;
    int delay_ms = 2;
    for (;;) {
        co_await runtime::sleep_for(std::chrono::milliseconds(delay_ms));
        auto state = weak.lock();
        if (!state) co_return;
        app->run_on_main([weak, app] {
            if (auto s = weak.lock()) {
                s->drain_pending_program(*app);
                s->drain_pending_source(*app);
                s->drain_pending_program_frame(*app);
                s->drain_pending_source_frame(*app);
            }
        });
        if (state->pending_bounds().has_pending()) {
            if (attempts != std::numeric_limits<std::uint32_t>::max()) ++attempts;
            if (attempts % 40 == 0) {
                log::warn(kBoundsLogTarget, fmt::format("preview bounds drain still pending after {} attempts \u2014 inner "
                                                  "lock contended",
                                                  attempts));
            }
            delay_ms = attempts < kDelaysMs.size() ? kDelaysMs[attempts] : 50;
            continue;
        }
        if (attempts > 4) log::info(kBoundsLogTarget, fmt::format("preview bounds drained after {} retry attempts", attempts));
        state->pending_bounds().retry_scheduled.store(false);
        // Geometry that arrived while the loop was finishing is not lost.
        bool expected = false;
        if (state->pending_bounds().has_pending() &&
            state->pending_bounds().retry_scheduled.compare_exchange_strong(expected, true)) {
            continue;
        }
        co_return;
    }
}

}  // namespace

void MetalPreviewState::schedule_retry(platform::AppHandle& app) {
    bool expected = false;
    if (!pending_bounds_.retry_scheduled.compare_exchange_strong(expected, true)) return;
    auto weak = weak_from_this();
    if (weak.expired()) {
        pending_bounds_.retry_scheduled.store(false);
        return;
    }
    runtime::spawn(retry_loop(std::move(weak), &app));
}

// --- Program ---

void MetalPreviewState::store_panel_px(const PreviewBounds& b) {
    const std::uint64_t w = std::max<std::uint32_t>(saturate_u32(std::round(b.width * b.scale_factor * b.resolution_scale)), 1);
    const std::uint64_t h = std::max<std::uint32_t>(saturate_u32(std::round(b.height * b.scale_factor * b.resolution_scale)), 1);
    program_panel_px_.store((w << 32) | h);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> MetalPreviewState::program_panel_pixel_dimensions() {
    std::unique_lock fs(fullscreen_mutex_, std::try_to_lock);
    if (fs.owns_lock() && fullscreen_ == FullscreenMonitor::Program) {
        fs.unlock();
        std::unique_lock inner(inner_mutex_, std::try_to_lock);
        if (inner.owns_lock() && inner_) {
            const gpu::Size size = inner_->program.surface->size();
            return std::pair{size.width, size.height};
        }
    }
    const std::uint64_t px = program_panel_px_.load();
    const auto w = static_cast<std::uint32_t>(px >> 32);
    const auto h = static_cast<std::uint32_t>(px & 0xffff'ffffu);
    if (w == 0 || h == 0) return std::nullopt;
    return std::pair{w, h};
}

void MetalPreviewState::update_bounds_seq(const PreviewBounds& bounds, std::uint64_t seq, platform::AppHandle& app) {
    store_panel_px(bounds);
    pending_bounds_.set_program(bounds, seq);
    drain_pending_program(app);
}

bool MetalPreviewState::wanted_program(FullscreenMonitor fs) const {
    return fs != FullscreenMonitor::Source && program_visible_.load() &&
           program_geometry_epoch_.load() == layout_epoch_.load();
}

bool MetalPreviewState::wanted_source(FullscreenMonitor fs) const {
    return fs != FullscreenMonitor::Program && source_visible_.load() &&
           source_geometry_epoch_.load() == layout_epoch_.load();
}

bool MetalPreviewState::resize_monitor(MonitorPreview& monitor, const PreviewBounds& bounds, std::uint32_t max_side) {
    return monitor.surface->try_with_geometry_change([&] {
        monitor.view.set_frame(bounds);
        const gpu::Size size = clamp_for_device(bounds.drawable_dimensions(), max_side);
        if (size.width != monitor.surface->size().width || size.height != monitor.surface->size().height) {
            monitor.surface->reconfigure(size.width, size.height);
        }
    });
}

bool MetalPreviewState::apply_program_bounds(MetalPreviewInner* inner, FullscreenMonitor fs,
                                             const PreviewBounds& bounds, std::uint64_t seq,
                                             platform::AppHandle& app) {
    if (fs == FullscreenMonitor::Source) {
        log::info(kBoundsLogTarget, "[fs-measure] apply_program_bounds: fs=Source -> SKIP (program stays hidden, no frame/show)");
        return true;
    }
    if (inner == nullptr) return true;
    const auto [w, h] = bounds.drawable_dimensions();
    log::info(kBoundsLogTarget,
              fmt::format("[fs-measure] apply_program_bounds: fs={} css_bounds=xy({:.1f},{:.1f}) wh({:.1f}x{:.1f}) "
                          "dpr={:.2f} res={:.3f} -> drawable_px({}x{})",
                          debug_name(fs), bounds.x, bounds.y, bounds.width, bounds.height, bounds.scale_factor,
                          bounds.resolution_scale, w, h));
    if (!resize_monitor(inner->program, bounds, gpu::SoftwareDevice::kMaxTextureDimension2d)) {
        pending_bounds_.set_program(bounds, seq);
        schedule_retry(app);
        return false;
    }
    program_scheduler_.invalidate_surface_locked();
    inner->program.bounds = bounds;
    program_geometry_epoch_.store(bounds.layout_epoch.value_or(layout_epoch_.load()));
    reconcile_attach(*inner, fs);
    return true;
}

void MetalPreviewState::drain_pending_program(platform::AppHandle& app) {
    auto locks = try_drain_locks(&program_scheduler_.surface_change, inner_mutex_, fullscreen_mutex_);
    if (!locks) {
        schedule_retry(app);
        return;
    }
    auto taken = pending_bounds_.take_program();
    pending_bounds_.recompute_pending();
    if (!taken) return;
    const auto& [bounds, seq] = *taken;
    if (seq < bounds_ack_.value()) return;
    if (geometry_is_stale(Monitor::Program, bounds)) {
        bounds_ack_.acknowledge(seq);
        return;
    }
    if (bounds.layout_epoch && *bounds.layout_epoch > layout_epoch_.load()) {
        pending_bounds_.set_program(bounds, seq);
        schedule_retry(app);
        return;
    }
    if (apply_program_bounds(inner_ ? &*inner_ : nullptr, fullscreen_, bounds, seq, app)) bounds_ack_.acknowledge(seq);
}

std::expected<void, MetalPreviewError> MetalPreviewState::update_frame_only(const PreviewBounds& bounds,
                                                                            platform::AppHandle& app) {
    store_panel_px(bounds);
    pending_bounds_.set_program_frame(bounds);
    drain_pending_program_frame(app);
    return {};
}

void MetalPreviewState::drain_pending_program_frame(platform::AppHandle& app) { drain_frame(Monitor::Program, app); }

// A frame-only move changes neither the drawable size, nor the geometry
// epochs, nor the view's attachment.
void MetalPreviewState::drain_frame(Monitor which, platform::AppHandle& app) {
    const bool program = which == Monitor::Program;
    auto locks = try_drain_locks(nullptr, inner_mutex_, fullscreen_mutex_);
    if (!locks) {
        schedule_retry(app);
        return;
    }
    auto bounds = program ? pending_bounds_.take_program_frame() : pending_bounds_.take_source_frame();
    pending_bounds_.recompute_pending();
    if (!bounds || geometry_is_stale(which, *bounds)) return;
    const auto put_back = [&] {
        if (program) {
            pending_bounds_.set_program_frame(*bounds);
        } else {
            pending_bounds_.set_source_frame(*bounds);
        }
        schedule_retry(app);
    };
    if (bounds->layout_epoch && *bounds->layout_epoch > layout_epoch_.load()) {
        put_back();
        return;
    }
    if (fullscreen_ == (program ? FullscreenMonitor::Source : FullscreenMonitor::Program)) {
        log::info(kBoundsLogTarget, program ? "[fs-measure] drain_pending_program_frame: fs=Source -> SKIP (no program set_frame)"
                                      : "[fs-measure] drain_pending_source_frame: fs=Program -> SKIP (no source set_frame)");
        return;
    }
    if (!inner_ || (!program && !inner_->source)) return;
    MonitorPreview& monitor = program ? inner_->program : *inner_->source;
    if (monitor.surface->try_with_geometry_change([&] { monitor.view.set_frame(*bounds); })) {
        monitor.bounds = *bounds;
    } else {
        put_back();
    }
}

// --- Source ---

std::expected<void, MetalPreviewError> MetalPreviewState::update_source_bounds(const PreviewBounds& bounds,
                                                                               platform::AppHandle& app) {
    pending_bounds_.set_source(bounds);
    pending_bounds_.pending.store(true);
    drain_pending_source(app);
    return {};
}

std::expected<void, MetalPreviewError> MetalPreviewState::update_source_frame_only(const PreviewBounds& bounds,
                                                                                   platform::AppHandle& app) {
    pending_bounds_.set_source_frame(bounds);
    drain_pending_source_frame(app);
    return {};
}

void MetalPreviewState::drain_pending_source(platform::AppHandle& app) {
    auto locks = try_drain_locks(&source_scheduler_.surface_change, inner_mutex_, fullscreen_mutex_);
    if (!locks) {
        schedule_retry(app);
        return;
    }
    auto bounds = pending_bounds_.take_source();
    pending_bounds_.recompute_pending();
    if (!bounds || geometry_is_stale(Monitor::Source, *bounds)) return;
    const auto put_back = [&] {
        pending_bounds_.set_source(*bounds);
        pending_bounds_.pending.store(true);
        schedule_retry(app);
    };
    if (bounds->layout_epoch && *bounds->layout_epoch > layout_epoch_.load()) {
        put_back();
        return;
    }
    if (fullscreen_ == FullscreenMonitor::Program) {
        log::info(kBoundsLogTarget,
                  "[fs-measure] apply_source_bounds: fs=Program -> SKIP (source stays hidden, no init/frame/show)");
        return;
    }
    if (!inner_) return;
    MetalPreviewInner& in = *inner_;
    if (!in.source) {
        std::fputs("metal_preview: creating source native view (lazy init)...\n", stderr);
        const std::string host = is_editor_window(in.program.label) ? in.program.label : std::string("main");
        ContentViewRef content = in.window_hosts.get(host);
        auto created = content ? make_monitor(*in.gpu, content, *bounds, false, host)
                               : std::expected<MonitorPreview, MetalPreviewError>(
                                     std::unexpected(MetalPreviewError::not_initialized()));
        if (!created) {
            log::error(kBoundsLogTarget, "apply_source_bounds failed: " + created.error().to_string());
            return;
        }
        in.source = std::move(*created);
        in.source->bounds = *bounds;
        source_scheduler_.invalidate_surface_locked();
    } else {
        if (!resize_monitor(*in.source, *bounds, gpu::SoftwareDevice::kMaxTextureDimension2d)) {
            put_back();
            return;
        }
        source_scheduler_.invalidate_surface_locked();
        in.source->bounds = *bounds;
    }
    source_geometry_epoch_.store(bounds->layout_epoch.value_or(layout_epoch_.load()));
    reconcile_attach(in, fullscreen_);
}

void MetalPreviewState::drain_pending_source_frame(platform::AppHandle& app) { drain_frame(Monitor::Source, app); }

}  // namespace tavik::preview
