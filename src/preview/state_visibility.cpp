// Which monitor views sit on their windows (the arbiter): the page's surface
// snapshot (wanted monitors, modal cover, full screen, layout epoch), the
// layout epoch of every geometry update, the monitors' overlays and the
// attachment debug snapshot.

#include <fmt/format.h>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/editor_window_label.hpp"
#include "preview/metal_preview_state.hpp"
#include "utils/log.hpp"

namespace tavik::preview {

namespace {

constexpr std::string_view kVisibilityLogTarget = "tavik_app_lib::preview::state_visibility";
constexpr std::uint64_t kNoEpoch = std::numeric_limits<std::uint64_t>::max();

}  // namespace

bool reconcile_view(MonitorPreview& monitor, bool attach) {
    if (!commands::project_windows::is_editor_window(monitor.label)) return false;
    const bool attached = monitor.view.has_superview();
    if (attached == attach) return false;
    log::info(kVisibilityLogTarget, fmt::format("[arbiter] {} attach {} -> {}", monitor.label, attached, attach));
    if (attach) {
        monitor.view.attach();
    } else {
        monitor.view.detach();
    }
    return false;
}

void MetalPreviewState::reconcile_attach(MetalPreviewInner& inner, FullscreenMonitor fs) {
    reconcile_view(inner.program, wanted_program(fs));
    if (inner.source) reconcile_view(*inner.source, wanted_source(fs));
}

std::expected<std::optional<std::pair<bool, bool>>, MetalPreviewError> MetalPreviewState::apply_surface_snapshot(
    std::uint64_t seq, std::uint64_t epoch, bool program_intent, bool source_intent, bool modal_mask,
    const std::optional<std::string>& fullscreen) {
    std::uint64_t current = surface_snapshot_seq_.load();
    do {
        if (seq <= current) return std::nullopt;
    } while (!surface_snapshot_seq_.compare_exchange_weak(current, seq));
    FullscreenMonitor wanted = FullscreenMonitor::None;
    if (fullscreen == "program") {
        wanted = FullscreenMonitor::Program;
    } else if (fullscreen == "source") {
        wanted = FullscreenMonitor::Source;
    } else if (fullscreen) {
        return std::unexpected(MetalPreviewError::surface_creation("unknown fullscreen monitor"));
    }
    if (layout_epoch_.exchange(epoch) != epoch) {
        program_geometry_epoch_.store(kNoEpoch);
        source_geometry_epoch_.store(kNoEpoch);
    }
    program_visible_.store(program_intent && !modal_mask);
    source_visible_.store(source_intent && !modal_mask);
    std::pair<bool, bool> answers{false, false};
    FullscreenMonitor old = FullscreenMonitor::None;
    {
        std::lock_guard inner(inner_mutex_);
        std::lock_guard fs(fullscreen_mutex_);
        old = std::exchange(fullscreen_, wanted);
        if (inner_) {
            answers.first = reconcile_view(inner_->program, wanted_program(wanted));
            if (inner_->source) answers.second = reconcile_view(*inner_->source, wanted_source(wanted));
        }
    }
    if (old != wanted) {
        program_scheduler_.invalidate_surface();
        source_scheduler_.invalidate_surface();
    } else {
        if (answers.first) program_scheduler_.invalidate_surface();
        if (answers.second) source_scheduler_.invalidate_surface();
    }
    return answers;
}

bool MetalPreviewState::geometry_is_stale(Monitor monitor, const PreviewBounds& bounds) {
    const std::uint64_t current = layout_epoch_.load();
    if (!bounds.layout_epoch || *bounds.layout_epoch >= current) return false;
    const std::size_t k = monitor == Monitor::Program ? 0 : 1;
    const std::uint64_t drops = stale_geometry_drops_[k].fetch_add(1) + 1;
    log::info(kVisibilityLogTarget, fmt::format("[arbiter] {} geometry epoch {} < layout epoch {} -> DROP (drops={})",
                                      monitor == Monitor::Program ? "Program" : "Source", *bounds.layout_epoch,
                                      current, drops));
    return true;
}

std::expected<void, MetalPreviewError> MetalPreviewState::ensure_source_attached_after_paint() {
    std::unique_lock inner(inner_mutex_, std::try_to_lock);
    if (!inner.owns_lock()) return {};
    std::unique_lock fs(fullscreen_mutex_, std::try_to_lock);
    if (!fs.owns_lock()) return {};
    if (inner_) reconcile_attach(*inner_, fullscreen_);
    return {};
}

std::expected<std::pair<bool, bool>, MetalPreviewError> MetalPreviewState::set_mask(
    std::string_view monitor, const std::vector<std::array<double, 5>>& rects, bool dim) {
    std::pair<bool, bool> repaint{false, false};
    {
        std::lock_guard lock(inner_mutex_);
        if (!inner_) return repaint;
        if (monitor == "source") {
            if (inner_->source && inner_->source->bounds) {
                repaint.second = inner_->source->view.set_mask_rects(rects, dim, *inner_->source->bounds);
            }
        } else if (inner_->program.bounds) {
            repaint.first = inner_->program.view.set_mask_rects(rects, dim, *inner_->program.bounds);
        }
    }
    if (repaint.first) program_scheduler_.invalidate_surface();
    if (repaint.second) source_scheduler_.invalidate_surface();
    return repaint;
}

std::expected<void, MetalPreviewError> MetalPreviewState::set_guide_overlay(std::string_view monitor,
                                                                            const GuideOverlaySpec& spec) {
    std::lock_guard lock(inner_mutex_);
    if (!inner_) return {};
    MonitorPreview* target = monitor == "source" ? (inner_->source ? &*inner_->source : nullptr) : &inner_->program;
    if (target != nullptr && target->bounds) target->view.set_guide_overlay(spec, *target->bounds);
    return {};
}

std::expected<void, MetalPreviewError> MetalPreviewState::set_drag_overlay(const std::string_view monitor,
                                                                           const std::optional<DragOverlaySpec>& spec) {
    std::lock_guard lock(inner_mutex_);
    if (!inner_) return {};
    if (monitor == "source") {
        if (inner_->source && inner_->source->bounds) {
            inner_->source->view.set_drag_overlay_rect(spec, *inner_->source->bounds);
        }
        return {};
    }
    inner_->program_drag_overlay = spec;
    // A live spatial preview draws its own chrome; its end restores this one.
    if (inner_->spatial_activation) return {};
    if (inner_->program.bounds) inner_->program.view.set_drag_overlay_rect(spec, *inner_->program.bounds);
    return {};
}

std::expected<nlohmann::json, MetalPreviewError> MetalPreviewState::surface_attach_debug() {
    std::lock_guard inner(inner_mutex_);
    FullscreenMonitor fs = FullscreenMonitor::None;
    {
        std::lock_guard lock(fullscreen_mutex_);
        fs = fullscreen_;
    }
    const std::uint64_t epoch = layout_epoch_.load();
    nlohmann::json monitors = nlohmann::json::array();
    if (inner_) {
        const auto entry = [](MonitorPreview& m, bool desired, const char* name) {
            return nlohmann::json{{"attached", m.view.has_superview()},
                                  {"desired", desired},
                                  {"host", m.label},
                                  {"monitor", name}};
        };
        monitors.push_back(entry(inner_->program, wanted_program(fs), "program"));
        if (inner_->source) monitors.push_back(entry(*inner_->source, wanted_source(fs), "source"));
    }
    return nlohmann::json{{"input",
                           {{"fullscreen", std::string(debug_name(fs))},
                            {"program_geometry_ready", program_geometry_epoch_.load() == epoch},
                            {"program_visible", program_visible_.load()},
                            {"source_geometry_ready", source_geometry_epoch_.load() == epoch},
                            {"source_visible", source_visible_.load()}}},
                          {"monitors", std::move(monitors)}};
}

}  // namespace tavik::preview
