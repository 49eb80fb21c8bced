#pragma once
// The native monitors' shared state, registered once at start-up as managed
// state: the program and source monitors (their views over a window's page
// and their surfaces), the drawing device, the windows that may host a
// monitor, the paint schedulers, the geometry the page sent and not yet
// applied, the page's layout epoch and the monitors' visibility.
//
// Every view and geometry operation runs on the main thread; render threads
// paint under a scheduler's `surface_change` and `inner`, which the main
// thread only tries. Lock order: surface_change, inner, fullscreen, one
// pending-bounds slot, a surface's present lock.
//
//   state.init_on_window(app, "main");
//   state.update_bounds_seq(bounds, 7, app);   // the command then waits for ack 7

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "preview/caption_selection_chrome.hpp"
#include "preview/preview_error.hpp"
#include "preview/gpu/shared_gpu.hpp"
#include "preview/gpu_present_pool.hpp"
#include "preview/live_baselines.hpp"
#include "preview/native_view.hpp"
#include "preview/native_view_specs.hpp"
#include "preview/playback_anchor.hpp"
#include "preview/playback_telemetry.hpp"
#include "preview/program_overlay.hpp"
#include "preview/program_texture_cache.hpp"
#include "preview/scheduler.hpp"
#include "preview/state_types.hpp"
#include "preview/surface.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::preview {

enum class FullscreenMonitor : std::uint8_t { None, Program, Source };
enum class GpuRecovery : std::uint8_t;
struct LostPreview;
std::string_view debug_name(FullscreenMonitor monitor);

// Window label → that window's content view. An entry goes when its window
// is destroyed, so no monitor is ever created in a window that is gone.
class WindowHostRegistry {
public:
    ContentViewRef get(std::string_view label) const;
    void insert(const std::string& label, ContentViewRef view) { hosts_[label] = std::move(view); }
    void erase(std::string_view label) { hosts_.erase(std::string(label)); }
    std::size_t size() const { return hosts_.size(); }

private:
    std::unordered_map<std::string, ContentViewRef> hosts_;
};

struct MonitorPreview {
    std::unique_ptr<MonitorSurface> surface;
    NativePreviewView view;
    std::string label;
    std::optional<PreviewBounds> bounds;
};

struct MetalPreviewInner {
    std::shared_ptr<gpu::SharedGpu> gpu;
    WindowHostRegistry window_hosts;
    MonitorPreview program;
    ProgramTextureCache program_textures;
    std::optional<ColorBaseline> color_baseline;
    std::vector<SpatialBaseline> spatial_baselines;
    std::optional<DragOverlaySpec> program_drag_overlay;
    std::optional<MonitorPreview> source;
    PresentPoolField present_pool;
    std::optional<std::uint64_t> spatial_activation;
};

// The Program monitor's viewer zoom (1 = fit) and pan (0 = centred).
struct ViewerViewport {
    float zoom = 1;
    float pan_x = 0;
    float pan_y = 0;
    friend bool operator==(const ViewerViewport&, const ViewerViewport&) = default;
};

// What a Program paint copies of the monitor's view before it draws.
struct ProgramViewSettings {
    ViewerViewport viewport;
    CaptionSelectionChrome caption;
};

// The caller's placement block with the frame, its sizes (an empty
// sequence size: the frame's) and the viewer filled in.
PresentFrameArgs placed_frame(PresentFrameArgs placement, gpu::TextureView view, gpu::Size source,
                              gpu::Size sequence, const ProgramViewSettings& settings);

// One BGRA frame of the renderer for a monitor.
struct BgraFrameRef {
    std::span<const std::uint8_t> bgra;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    DisplayColorSpace color_space = DisplayColorSpace::Rec709;
};

// What a spatial baseline is made from.
struct SpatialBaselineInput {
    BgraFrameRef frame;
    std::optional<PlateImage> below;
    std::optional<PlateImage> above;
    gpu::Size compose_size;
    PresentFrameArgs placement;
    std::optional<DragChromeSpec> chrome;
    std::pair<double, double> chrome_scale{1, 1};
    SpatialValidity validity;
};

// Geometry received from the page and not yet applied.
class PendingBoundsSlot {
public:
    void set_program(const PreviewBounds& bounds, std::uint64_t seq);
    void set_program_frame(const PreviewBounds& bounds);
    void set_source(const PreviewBounds& bounds);
    void set_source_frame(const PreviewBounds& bounds);
    std::optional<std::pair<PreviewBounds, std::uint64_t>> take_program();
    std::optional<PreviewBounds> take_program_frame();
    std::optional<PreviewBounds> take_source();
    std::optional<PreviewBounds> take_source_frame();
    void recompute_pending();
    bool has_pending() const;

    std::atomic<bool> retry_scheduled{false};
    // Program or source bounds wait: paints are skipped while a resize is pending.
    std::atomic<bool> pending{false};

private:
    mutable std::mutex source_mutex_;
    std::optional<PreviewBounds> source_;  // guarded by source_mutex_
    mutable std::mutex program_frame_mutex_;
    std::optional<PreviewBounds> program_frame_;  // guarded by program_frame_mutex_
    mutable std::mutex source_frame_mutex_;
    std::optional<PreviewBounds> source_frame_;  // guarded by source_frame_mutex_
    mutable std::mutex program_mutex_;
    std::optional<std::pair<PreviewBounds, std::uint64_t>> program_;  // guarded by program_mutex_
};

// The highest acknowledged program bounds sequence; only grows.
class BoundsAck {
public:
    void acknowledge(std::uint64_t seq);
    std::uint64_t value() const;
    // True once `seq` is acknowledged, false when the deadline passed first.
    bool wait_for(std::uint64_t seq, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t value_ = 0;  // guarded by mutex_
};

class MetalPreviewState : public std::enable_shared_from_this<MetalPreviewState> {
public:
    MetalPreviewState() = default;
    MetalPreviewState(const MetalPreviewState&) = delete;
    MetalPreviewState& operator=(const MetalPreviewState&) = delete;

    // The program monitor's scheduler.
    PreviewScheduler& scheduler() { return program_scheduler_; }
    PreviewScheduler& scheduler(Monitor monitor) {
        return monitor == Monitor::Program ? program_scheduler_ : source_scheduler_;
    }
    ProgramPlaybackTelemetry& telemetry() { return playback_telemetry_; }
    ProgramOverlay& program_overlay() { return program_overlay_; }
    // The caption selection box every Program paint draws over the frame;
    // writing it does not repaint, the next paint picks it up.
    void set_caption_selection(const CaptionSelectionChrome& chrome) {
        std::lock_guard lock(caption_selection_mutex_);
        caption_selection_ = chrome;
    }
    CaptionSelectionChrome caption_selection() {
        std::lock_guard lock(caption_selection_mutex_);
        return caption_selection_;
    }
    TimelinePlaybackAnchorCell& playback_anchor() { return playback_anchor_; }

    // --- Windows and monitors (main thread) ---
    std::expected<void, MetalPreviewError> init_on_window(platform::AppHandle& app, std::string_view label);
    std::expected<void, MetalPreviewError> ensure_window_host(platform::AppHandle& app, std::string_view label);
    std::expected<void, MetalPreviewError> attach_monitor_to_window(platform::AppHandle& app,
                                                                    std::string_view label,
                                                                    std::string_view monitor);
    // Monitors docked in an editor window follow the editor window `label`.
    void move_panel_monitors_to(platform::AppHandle& app, std::string_view label);
    // The window `label` is gone: it hosts nothing any more.
    void forget_window(std::string_view label);

    // --- Program geometry (main thread) ---
    void update_bounds_seq(const PreviewBounds& bounds, std::uint64_t seq, platform::AppHandle& app);
    std::expected<void, MetalPreviewError> update_frame_only(const PreviewBounds& bounds, platform::AppHandle& app);
    void drain_pending_program(platform::AppHandle& app);
    void drain_pending_program_frame(platform::AppHandle& app);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> program_panel_pixel_dimensions();
    // Waits (off the main thread) until bounds `seq` are acknowledged.
    bool wait_for_bounds_ack(std::uint64_t seq, std::chrono::milliseconds timeout) const {
        return bounds_ack_.wait_for(seq, timeout);
    }
    std::uint64_t acknowledged_bounds_seq() const { return bounds_ack_.value(); }

    // --- Source geometry (main thread) ---
    std::expected<void, MetalPreviewError> update_source_bounds(const PreviewBounds& bounds, platform::AppHandle& app);
    std::expected<void, MetalPreviewError> update_source_frame_only(const PreviewBounds& bounds,
                                                                    platform::AppHandle& app);
    void drain_pending_source(platform::AppHandle& app);
    void drain_pending_source_frame(platform::AppHandle& app);

    // --- Visibility, attachment and overlays (main thread) ---
    std::expected<std::optional<std::pair<bool, bool>>, MetalPreviewError> apply_surface_snapshot(
        std::uint64_t seq, std::uint64_t epoch, bool program_intent, bool source_intent, bool modal_mask,
        const std::optional<std::string>& fullscreen);
    bool geometry_is_stale(Monitor monitor, const PreviewBounds& bounds);
    void reconcile_attach(MetalPreviewInner& inner, FullscreenMonitor fullscreen);
    std::expected<void, MetalPreviewError> ensure_source_attached_after_paint();
    std::expected<std::pair<bool, bool>, MetalPreviewError> set_mask(std::string_view monitor,
                                                                     const std::vector<std::array<double, 5>>& rects,
                                                                     bool dim);
    std::expected<void, MetalPreviewError> set_guide_overlay(std::string_view monitor, const GuideOverlaySpec& spec);
    std::expected<void, MetalPreviewError> set_drag_overlay(std::string_view monitor,
                                                            const std::optional<DragOverlaySpec>& spec);
    std::expected<nlohmann::json, MetalPreviewError> surface_attach_debug();

    PendingBoundsSlot& pending_bounds() { return pending_bounds_; }
    std::uint64_t stale_geometry_drops(Monitor monitor) const {
        return stale_geometry_drops_[monitor == Monitor::Program ? 0 : 1].load();
    }
    std::uint64_t layout_epoch() const { return layout_epoch_.load(); }
    FullscreenMonitor fullscreen() const;

    // --- Program and Source rendering (render threads) ---
    // The placement block is the caller's: effects, transform and lane; the
    // state fills in the frame, its sizes and the viewer.
    std::expected<bool, MetalPreviewError> render_program_bgra_frame_inner(
        const BgraFrameRef& frame, gpu::Size sequence_size, const std::optional<ProgramTextureKey>& key,
        PresentFrameArgs placement, std::shared_ptr<const ProgramColorGrade> grade,
        std::optional<double> time_secs);
    std::expected<bool, MetalPreviewError> render_solid_color_confirmed(double red, double green, double blue);
    std::expected<bool, MetalPreviewError> render_program_color_preview(const gpu::DeltaGrade& delta);
    std::expected<void, MetalPreviewError> render_source_bgra_frame(std::span<const std::uint8_t> bgra,
                                                                    std::uint32_t width, std::uint32_t height);
    std::expected<void, MetalPreviewError> render_source_solid_color(double red, double green, double blue);
    // The two frames of a compare paint side by side, split at `split` of
    // the visible picture; run as the paint step of a confirmed paint.
    std::expected<bool, MetalPreviewError> present_compare(const BgraFrameRef& left, const BgraFrameRef& right,
                                                           float split);

    ViewerViewport viewer_viewport() const;
    void set_viewer_viewport(const ViewerViewport& viewport);

    // --- Live colour preview ---
    std::expected<std::uint64_t, MetalPreviewError> store_program_color_baseline(const BgraFrameRef& frame,
                                                                                 gpu::Size sequence_size,
                                                                                 PresentFrameArgs placement);
    std::expected<bool, MetalPreviewError> render_program_color_grade(std::uint64_t id,
                                                                      std::shared_ptr<const ProgramColorGrade> grade);
    void release_program_color_baseline(std::uint64_t id);

    // --- Live spatial preview ---
    std::expected<std::uint64_t, MetalPreviewError> store_program_spatial_baseline(const SpatialBaselineInput& input);
    bool finish_program_spatial_activation(std::uint64_t id, bool activate);
    std::expected<SpatialPreviewOutcome, MetalPreviewError> render_program_spatial_preview_mode(
        std::uint64_t id, bool dragging, bool watch_presentation, DragDelta delta);
    void release_program_spatial_baseline(std::uint64_t id);

    // --- Present slots ---
    // Without an allocator (the software back end shares no textures with
    // the renderer) every acquire answers Unavailable.
    void set_slot_allocator(std::shared_ptr<SlotAllocator> allocator);
    std::optional<GpuPresentLease> acquire_gpu_present_lease(std::uint32_t width, std::uint32_t height);
    AcquireOutcome acquire_gpu_present_lease_with_slots(std::uint32_t width, std::uint32_t height, std::size_t slots);
    AcquireUntilOutcome acquire_playback_gpu_present_lease_until(std::uint32_t width, std::uint32_t height,
                                                                 std::chrono::steady_clock::time_point deadline,
                                                                 const std::function<bool()>& is_current);
    void wait_for_gpu_presents(std::uint64_t max_pending, std::chrono::steady_clock::time_point deadline);
    void read_back_gpu_frame(const GpuPresentLease& lease, const GpuSlotFrame& frame, PixelCallback callback);
    // The paint instant, none when nothing was painted.
    std::expected<std::optional<std::chrono::steady_clock::time_point>, MetalPreviewError> render_program_gpu_frame(
        const GpuPresentLease& lease, const GpuSlotFrame& frame, PixelCallback scope_pixels,
        std::optional<double> time_secs, const std::optional<ProgramTextureKey>& key, bool refresh);
    ReadbackThreads& readback_threads() { return readback_threads_; }

    // --- GPU loss and recovery (main thread, gpu_recovery.cpp) ---
    // One attempt to rebuild the monitors on a fresh device.
    GpuRecovery recover_lost_gpu();
    // Whether an attempt released the monitors and could not rebuild them yet.
    bool holds_lost_preview();

    // Runs `work` with the inner state under its lock (tests and renders);
    // false when the preview is not initialised.
    bool with_inner(const std::function<void(MetalPreviewInner&)>& work);

    std::atomic<std::uint64_t> layout_pressure_until_ms{0};
    std::atomic<bool> playback_thread_started{false};
    // The number the next program bounds update takes (the first gets 1);
    // taken before its main-thread job is posted, so the command can wait
    // for the acknowledgement of exactly that number.
    std::atomic<std::uint64_t> bounds_seq_counter{0};

private:
    bool wanted_program(FullscreenMonitor fs) const;
    bool wanted_source(FullscreenMonitor fs) const;
    bool apply_program_bounds(MetalPreviewInner* inner, FullscreenMonitor fs, const PreviewBounds& bounds,
                              std::uint64_t seq, platform::AppHandle& app);
    // Moves and resizes a monitor inside its surface's geometry change; false
    // when a present holds the surface.
    static bool resize_monitor(MonitorPreview& monitor, const PreviewBounds& bounds, std::uint32_t max_side);
    std::expected<void, MetalPreviewError> attach_locked(MetalPreviewInner& inner, const ContentViewRef& content,
                                                         const std::string& label, bool source);
    void drain_frame(Monitor monitor, platform::AppHandle& app);
    void schedule_retry(platform::AppHandle& app);
    void store_panel_px(const PreviewBounds& bounds);
    ProgramViewSettings copy_view_settings();
    // The program overlay for a paint: its layers, or the hold error.
    std::expected<std::vector<OverlayLayerInput>, MetalPreviewError> resolve_overlay(bool refresh,
                                                                                     std::optional<double> time_secs);

    std::mutex inner_mutex_;
    std::optional<MetalPreviewInner> inner_;  // guarded by inner_mutex_
    mutable std::mutex fullscreen_mutex_;
    FullscreenMonitor fullscreen_ = FullscreenMonitor::None;  // guarded by fullscreen_mutex_
    PreviewScheduler program_scheduler_{Monitor::Program};
    PreviewScheduler source_scheduler_{Monitor::Source};
    PendingBoundsSlot pending_bounds_;
    BoundsAck bounds_ack_;
    std::once_flag recovery_notify_once_;
    std::shared_ptr<const std::function<void()>> recovery_notify_;
    std::mutex lost_preview_mutex_;
    std::shared_ptr<LostPreview> lost_preview_;  // guarded by lost_preview_mutex_
    std::mutex caption_selection_mutex_;
    CaptionSelectionChrome caption_selection_;  // guarded by caption_selection_mutex_
    ProgramPlaybackTelemetry playback_telemetry_;
    TimelinePlaybackAnchorCell playback_anchor_;
    ProgramOverlay program_overlay_;
    mutable std::mutex viewport_mutex_;
    ViewerViewport viewport_;  // guarded by viewport_mutex_
    std::mutex slot_allocator_mutex_;
    std::shared_ptr<SlotAllocator> slot_allocator_;  // guarded by slot_allocator_mutex_
    ReadbackThreads readback_threads_;

    std::array<std::atomic<std::uint64_t>, 2> stale_geometry_drops_{};
    std::atomic<std::uint64_t> surface_snapshot_seq_{0};
    std::atomic<std::uint64_t> layout_epoch_{0};
    std::atomic<std::uint64_t> program_geometry_epoch_{0};
    std::atomic<std::uint64_t> source_geometry_epoch_{0};
    std::atomic<std::uint64_t> program_panel_px_{0};
    std::atomic<bool> program_visible_{true};
    std::atomic<bool> source_visible_{false};
};

// The content view of window `label`, through the shell's view host.
std::expected<ContentViewRef, MetalPreviewError> content_view_ptr(platform::AppHandle& app, std::string_view label);

// A monitor's view in `content` and its surface: the drawable of `bounds`,
// else one page pixel. The monitor's applied bounds start absent.
std::expected<MonitorPreview, MetalPreviewError> make_monitor(gpu::SharedGpu& gpu, const ContentViewRef& content,
                                                             const std::optional<PreviewBounds>& bounds,
                                                             bool presented, std::string label);

// A monitor follows the attachment the arbiter wants; answers false.
bool reconcile_view(MonitorPreview& monitor, bool attach);

}  // namespace tavik::preview
