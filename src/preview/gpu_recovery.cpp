// Recovery after a lost preview device. The recovery thread only posts
// attempts to the main thread and waits for their outcome; every preview
// object is touched on the main thread, under locks that are only tried,
// so a paint in progress turns an attempt into "later".

#include "preview/gpu_recovery.hpp"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "utils/named_thread.hpp"
#include "platform/app_handle.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

namespace tavik::preview {

namespace {

constexpr std::string_view kGpuRecoveryLogTarget = "tavik_app_lib::preview::gpu_recovery";

// True while a recovery thread exists.
std::atomic<bool> RECOVERING{false};

MonitorPlan plan_of(const MonitorPreview& monitor) {
    MonitorPlan plan{monitor.bounds, monitor.label, 1, 1};
    if (monitor.surface) {
        const gpu::Size size = monitor.surface->size();
        plan.width = size.width;
        plan.height = size.height;
    }
    return plan;
}

// Drops the surface before the view: nothing presents into a widget that left its window.
void drop_monitor(MonitorPreview& monitor) {
    monitor.surface.reset();
    NativePreviewView gone = std::move(monitor.view);
}

std::expected<MonitorPreview, MetalPreviewError> rebuild_monitor(gpu::SharedGpu& gpu, const WindowHostRegistry& hosts,
                                                                 const MonitorPlan& plan, bool presented) {
    ContentViewRef content = hosts.get(plan.label);
    if (!content) return std::unexpected(MetalPreviewError::window_handle(plan.label));
    auto monitor = make_monitor(gpu, content, plan.bounds, presented, plan.label);
    if (!monitor) return monitor;
    monitor->bounds = plan.bounds;
    const gpu::Size size = monitor->surface->size();
    if (size.width != plan.width || size.height != plan.height) {
        MonitorSurface& surface = *monitor->surface;
        surface.try_with_geometry_change([&] { surface.reconfigure(plan.width, plan.height); });
    }
    return monitor;
}

// The thread of one recovery at a time; joined when the callback goes.
class RecoveryThread {
public:
    RecoveryThread(platform::AppHandle& app, RecoverySleep sleep) : app_(&app), sleep_(std::move(sleep)) {}
    ~RecoveryThread() {
        {
            std::lock_guard lock(stop_mutex_);
            stop_ = true;
        }
        stop_changed_.notify_all();
        std::lock_guard lock(thread_mutex_);
        if (thread_.joinable()) thread_.join();
    }
    RecoveryThread(const RecoveryThread&) = delete;
    RecoveryThread& operator=(const RecoveryThread&) = delete;

    void notify() {
        if (RECOVERING.exchange(true)) return;
        std::lock_guard lock(thread_mutex_);
        // The previous recovery has finished: it cleared the flag last.
        if (thread_.joinable()) thread_.join();
        auto started = mlt_engine::session::spawn_named_thread("preview-gpu-recovery", [this] {
            recover_until_done();
            RECOVERING.store(false);
        });
        if (!started) {
            RECOVERING.store(false);
            log::error(kGpuRecoveryLogTarget, "preview GPU recovery thread did not start", {{"error", started.error()}});
            return;
        }
        thread_ = std::move(*started);
    }

private:
    bool stopping() {
        std::lock_guard lock(stop_mutex_);
        return stop_;
    }

    void pause(std::chrono::milliseconds delay) {
        if (sleep_) {
            sleep_(delay);
            return;
        }
        std::unique_lock lock(stop_mutex_);
        stop_changed_.wait_for(lock, delay, [this] { return stop_; });
    }

    // The outcome of one attempt on the main thread; nothing when the
    // attempt was dropped unrun (the event loop is gone) or we are stopping.
    std::optional<GpuRecovery> attempt_on_main() {
        auto promise = std::make_shared<std::promise<GpuRecovery>>();
        std::future<GpuRecovery> outcome = promise->get_future();
        platform::AppHandle* app = app_;
        // Only the posted work holds the promise: dropped unrun, it breaks.
        app_->run_on_main([app, promise = std::move(promise)] {
            auto state = app->managed().get<MetalPreviewState>();
            promise->set_value(state ? state->recover_lost_gpu() : GpuRecovery::NothingToRecover);
        });
        while (outcome.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (stopping()) return std::nullopt;
        }
        try {
            return outcome.get();
        } catch (const std::future_error&) {
            return std::nullopt;
        }
    }

    void recover_until_done() {
        const auto start = std::chrono::steady_clock::now();
        for (std::uint32_t attempt = 1;; ++attempt) {
            if (stopping()) return;
            const std::optional<GpuRecovery> outcome = attempt_on_main();
            if (outcome == GpuRecovery::RetryLater) {
                pause(retry_delay(attempt));
                continue;
            }
            if (outcome == GpuRecovery::Restored) {
                const auto ms = static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count());
                log::info(kGpuRecoveryLogTarget, "preview GPU restored",
                          {{"attempts", std::to_string(attempt)}, {"ms", std::to_string(ms)}});
                if (auto payload = json::to_value(PreviewRestored{attempt, ms})) {
                    app_->emit_all(kPreviewRestoredEvent, *payload);
                }
            }
            return;
        }
    }

    platform::AppHandle* app_;  // lives for the whole process
    RecoverySleep sleep_;
    std::mutex thread_mutex_;
    std::thread thread_;  // guarded by thread_mutex_
    std::mutex stop_mutex_;
    std::condition_variable stop_changed_;
    bool stop_ = false;  // guarded by stop_mutex_
};

}  // namespace

std::chrono::milliseconds retry_delay(std::uint32_t attempt) {
    return attempt < 40 ? std::chrono::milliseconds(250) : std::chrono::milliseconds(2000);
}

bool recovery_running() { return RECOVERING.load(); }

std::shared_ptr<const std::function<void()>> recovery_notify(platform::AppHandle& app, RecoverySleep sleep) {
    auto thread = std::make_shared<RecoveryThread>(app, std::move(sleep));
    return std::make_shared<const std::function<void()>>([thread] { thread->notify(); });
}

LostPreview release(MetalPreviewInner inner) {
    LostPreview lost;
    lost.program = plan_of(inner.program);
    drop_monitor(inner.program);
    if (inner.source) {
        lost.source = plan_of(*inner.source);
        drop_monitor(*inner.source);
    }
    inner.gpu.reset();
    inner.program_textures = {};
    lost.window_hosts = std::move(inner.window_hosts);
    lost.program_drag_overlay = std::move(inner.program_drag_overlay);
    lost.spatial_activation = inner.spatial_activation;
    return lost;
}

std::expected<MetalPreviewInner, std::pair<LostPreview, MetalPreviewError>> restore(
    LostPreview lost, std::shared_ptr<const std::function<void()>> on_device_lost) {
    const auto fail = [&lost](MetalPreviewError error) {
        return std::unexpected(std::pair{std::move(lost), std::move(error)});
    };
    if (!lost.window_hosts.get(lost.program.label)) {
        return fail(MetalPreviewError::window_handle(lost.program.label));
    }
    if (lost.source && !lost.window_hosts.get(lost.source->label)) {
        return fail(MetalPreviewError::window_handle(lost.source->label));
    }
    auto gpu = gpu::SharedGpu::create(std::move(on_device_lost));
    if (!gpu) return fail(gpu.error());
    auto program = rebuild_monitor(**gpu, lost.window_hosts, lost.program, true);
    if (!program) return fail(program.error());
    std::optional<MonitorPreview> source;
    if (lost.source) {
        auto built = rebuild_monitor(**gpu, lost.window_hosts, *lost.source, false);
        if (!built) return fail(built.error());
        source = std::move(*built);
    }
    return MetalPreviewInner{
        .gpu = std::move(*gpu),
        .window_hosts = std::move(lost.window_hosts),
        .program = std::move(*program),
        .program_textures = {},
        .program_drag_overlay = std::move(lost.program_drag_overlay),
        .source = std::move(source),
        .spatial_activation = lost.spatial_activation,
    };
}

GpuRecovery MetalPreviewState::recover_lost_gpu() {
    if (!recovery_notify_) return GpuRecovery::NothingToRecover;
    std::unique_lock program_change(program_scheduler_.surface_change, std::try_to_lock);
    if (!program_change) return GpuRecovery::RetryLater;
    std::unique_lock inner(inner_mutex_, std::try_to_lock);
    if (!inner) return GpuRecovery::RetryLater;
    std::unique_lock source_change(source_scheduler_.surface_change, std::try_to_lock);
    if (!source_change) return GpuRecovery::RetryLater;
    FullscreenMonitor fullscreen = FullscreenMonitor::None;
    {
        std::unique_lock held(fullscreen_mutex_, std::try_to_lock);
        if (!held) return GpuRecovery::RetryLater;
        fullscreen = fullscreen_;
    }
    std::lock_guard lost_lock(lost_preview_mutex_);
    std::shared_ptr<LostPreview> kept = std::exchange(lost_preview_, nullptr);
    LostPreview lost;
    if (kept && !inner_) {
        // An earlier attempt released the old state but could not rebuild.
        lost = std::move(*kept);
    } else if (kept) {
        return GpuRecovery::NothingToRecover;
    } else if (inner_ && inner_->gpu && inner_->gpu->device_lost()->load()) {
        MetalPreviewInner old = std::move(*inner_);
        inner_.reset();
        lost = release(std::move(old));
    } else {
        return GpuRecovery::NothingToRecover;
    }
    auto restored = restore(std::move(lost), recovery_notify_);
    if (!restored) {
        log::warn(kGpuRecoveryLogTarget, "preview GPU not available yet", {{"error", restored.error().second.to_string()}});
        lost_preview_ = std::make_shared<LostPreview>(std::move(restored.error().first));
        return GpuRecovery::RetryLater;
    }
    reconcile_attach(*restored, fullscreen);
    inner_ = std::move(*restored);
    program_scheduler_.invalidate_surface_locked();
    source_scheduler_.invalidate_surface_locked();
    return GpuRecovery::Restored;
}

bool MetalPreviewState::holds_lost_preview() {
    std::lock_guard lock(lost_preview_mutex_);
    return lost_preview_ != nullptr;
}

}  // namespace tavik::preview

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::preview::PreviewRestored);
