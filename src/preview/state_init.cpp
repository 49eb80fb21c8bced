// The preview state's windows: the first initialisation on the main window,
// the windows that may host a monitor, and the moves of a monitor between
// windows (tear-off, following the front editor window).

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/editor_window_label.hpp"
#include "platform/app_handle.hpp"
#include "preview/gpu_recovery.hpp"
#include "preview/metal_preview_state.hpp"
#include "utils/log.hpp"

namespace tavik::preview {

namespace {

constexpr std::string_view kStateInitLogTarget = "tavik_app_lib::preview::state_init";

using commands::project_windows::is_editor_window;

// Backing pixels of one page pixel, truncated, at least 1: the size of a
// monitor's surface until the page sends its bounds.
std::uint32_t unit_pixels(const NativeContentView& content) {
    return static_cast<std::uint32_t>(std::max(content.backing_scale(), 1.0));
}

// The monitor's surface presents into its view's widget; until the page
// sends bounds it is one page pixel in backing pixels.
std::unique_ptr<MonitorSurface> surface_for(gpu::SharedGpu& gpu, NativePreviewView& view,
                                            const std::optional<PreviewBounds>& bounds) {
    auto surface = std::make_shared<gpu::SoftwareSurface>();
    surface->set_sink(view.present_sink());
    std::uint32_t w = unit_pixels(*view.content_view());
    std::uint32_t h = w;
    if (bounds) std::tie(w, h) = bounds->drawable_dimensions();
    return std::make_unique<MonitorSurface>(std::move(surface), gpu, w, h);
}

}  // namespace

std::string_view debug_name(FullscreenMonitor monitor) {
    switch (monitor) {
        case FullscreenMonitor::None: return "None";
        case FullscreenMonitor::Program: return "Program";
        case FullscreenMonitor::Source: return "Source";
    }
    return "None";
}

std::expected<MonitorPreview, MetalPreviewError> make_monitor(gpu::SharedGpu& gpu, const ContentViewRef& content,
                                                             const std::optional<PreviewBounds>& bounds,
                                                             bool presented, std::string label) {
    auto view = NativePreviewView::create(content, bounds, presented);
    if (!view) return std::unexpected(view.error());
    auto surface = surface_for(gpu, *view, bounds);
    return MonitorPreview{std::move(surface), std::move(*view), std::move(label), {}};
}

ContentViewRef WindowHostRegistry::get(std::string_view label) const {
    auto it = hosts_.find(std::string(label));
    return it == hosts_.end() ? nullptr : it->second;
}

std::expected<ContentViewRef, MetalPreviewError> content_view_ptr(platform::AppHandle& app, std::string_view label) {
    auto host = app.managed().get<NativeViewHost>();
    if (!host) return std::unexpected(MetalPreviewError::unsupported_platform());
    return host->content_view(label);
}

bool MetalPreviewState::with_inner(const std::function<void(MetalPreviewInner&)>& work) {
    std::lock_guard lock(inner_mutex_);
    if (!inner_) return false;
    work(*inner_);
    return true;
}

FullscreenMonitor MetalPreviewState::fullscreen() const {
    std::lock_guard lock(fullscreen_mutex_);
    return fullscreen_;
}

std::expected<void, MetalPreviewError> MetalPreviewState::init_on_window(platform::AppHandle& app,
                                                                         std::string_view label) {
    auto content = content_view_ptr(app, label);
    if (!content) return std::unexpected(content.error());
    {
        std::lock_guard lock(inner_mutex_);
        if (inner_) {
            log::info(kStateInitLogTarget, "metal_preview: already initialized, skipping");
            return {};
        }
    }
    // Every device made from now on, those of recoveries included, reports
    // its loss through this one callback.
    std::call_once(recovery_notify_once_, [this, &app] { recovery_notify_ = recovery_notify(app); });
    std::fputs("metal_preview: creating program native view...\n", stderr);
    auto view = NativePreviewView::create(*content, std::nullopt, true);
    if (!view) return std::unexpected(view.error());
    std::fputs("metal_preview: creating shared GPU + program surface...\n", stderr);
    auto gpu = gpu::SharedGpu::create(recovery_notify_);
    if (!gpu) return std::unexpected(gpu.error());
    auto surface = surface_for(**gpu, *view, std::nullopt);
    std::fputs("metal_preview: initialized successfully\n", stderr);

    MetalPreviewInner inner{
        .gpu = std::move(*gpu),
        .window_hosts = {},
        .program = MonitorPreview{std::move(surface), std::move(*view), std::string(label), {}},
        .program_textures = {},
        .color_baseline = {},
        .spatial_baselines = {},
        .program_drag_overlay = {},
        .source = {},
        .present_pool = {},
        .spatial_activation = {},
    };
    inner.window_hosts.insert(std::string(label), *content);
    // Another initialisation that finished meanwhile is dropped here, outside the lock.
    std::optional<MetalPreviewInner> replaced;
    {
        std::lock_guard lock(inner_mutex_);
        replaced = std::exchange(inner_, std::move(inner));
    }
    return {};
}

std::expected<void, MetalPreviewError> MetalPreviewState::ensure_window_host(platform::AppHandle& app,
                                                                             std::string_view label) {
    auto content = content_view_ptr(app, label);
    if (!content) return std::unexpected(content.error());
    std::lock_guard lock(inner_mutex_);
    if (inner_) inner_->window_hosts.insert(std::string(label), std::move(*content));
    return {};
}

void MetalPreviewState::forget_window(std::string_view label) {
    std::lock_guard lock(inner_mutex_);
    if (inner_) inner_->window_hosts.erase(label);
}

std::expected<void, MetalPreviewError> MetalPreviewState::attach_locked(MetalPreviewInner& inner,
                                                                        const ContentViewRef& content,
                                                                        const std::string& label, bool source) {
    if (source && !inner.source) {
        auto built = make_monitor(*inner.gpu, content, std::nullopt, false, label);
        if (!built) return std::unexpected(built.error());
        inner.source = std::move(*built);
        return {};
    }
    MonitorPreview& monitor = source ? *inner.source : inner.program;
    if (monitor.label == label) return {};
    auto built = make_monitor(*inner.gpu, content, monitor.bounds, !source, label);
    if (!built) return std::unexpected(built.error());
    // The old surface goes before the old view: nothing presents into a
    // widget that left its window. The new monitor has no bounds yet.
    monitor.surface = std::move(built->surface);
    monitor.view = std::move(built->view);
    monitor.label = label;
    monitor.bounds.reset();
    return {};
}

std::expected<void, MetalPreviewError> MetalPreviewState::attach_monitor_to_window(platform::AppHandle& app,
                                                                                   std::string_view label,
                                                                                   std::string_view monitor) {
    auto content = content_view_ptr(app, label);
    if (!content) return std::unexpected(content.error());
    const bool source = monitor == "source";
    PreviewScheduler& scheduler = source ? source_scheduler_ : program_scheduler_;
    std::lock_guard surface_change(scheduler.surface_change);
    std::lock_guard lock(inner_mutex_);
    if (!inner_) return std::unexpected(MetalPreviewError::not_initialized());
    const std::string name(label);
    inner_->window_hosts.insert(name, *content);
    auto attached = attach_locked(*inner_, *content, name, source);
    if (attached) {
        scheduler.invalidate_surface_locked();
        std::lock_guard fs(fullscreen_mutex_);
        reconcile_attach(*inner_, fullscreen_);
    }
    return attached;
}

void MetalPreviewState::move_panel_monitors_to(platform::AppHandle& app, std::string_view label) {
    bool program_docked = false;
    bool source_docked = false;
    {
        std::lock_guard lock(inner_mutex_);
        if (!inner_) return;
        program_docked = is_editor_window(inner_->program.label);
        source_docked = inner_->source && is_editor_window(inner_->source->label);
    }
    for (const auto& [docked, name] : {std::pair{program_docked, "program"}, std::pair{source_docked, "source"}}) {
        if (!docked) continue;
        if (auto moved = attach_monitor_to_window(app, label, name); !moved) {
            log::warn(kStateInitLogTarget, "panel monitor did not follow the front window: " + moved.error().to_string(),
                      {{"monitor", name}, {"label", std::string(label)}});
        }
    }
}

}  // namespace tavik::preview
