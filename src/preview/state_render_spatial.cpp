// The live spatial preview: while a clip is dragged in the Program monitor,
// the layer rendered once at the start of the drag is drawn again at each
// pointer move, shifted by the drag and composed between the flat images
// of the layers under and over it, with the selection chrome moved alike.
// A baseline made for an older descriptor, surface or revision never draws.

#include <atomic>

#include <fmt/format.h>

#include "preview/descriptor/frame_descriptor.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scrub_diag.hpp"

namespace tavik::preview {

namespace {

std::atomic<std::uint64_t> next_spatial_baseline_id{1};

SpatialBaseline* find_baseline(MetalPreviewInner& inner, std::uint64_t id) {
    for (SpatialBaseline& b : inner.spatial_baselines) {
        if (b.id == id) return &b;
    }
    return nullptr;
}

bool stamps_hold(const SpatialBaseline& b, const std::optional<descriptor::FrameDescriptor>& latest,
                 std::uint64_t surface_epoch) {
    return b.validity.first.holds() && b.validity.second.holds() && latest &&
           latest->content_hash == b.validity.descriptor_identity && surface_epoch == b.validity.surface_epoch;
}

void release_locked(MetalPreviewInner& inner, std::uint64_t id) {
    std::erase_if(inner.spatial_baselines, [&](const SpatialBaseline& b) { return b.id == id; });
    if (inner.spatial_activation != id) return;
    inner.spatial_activation.reset();
    if (inner.program.surface && inner.program.bounds) {
        inner.program.view.set_drag_overlay_rect(inner.program_drag_overlay, *inner.program.bounds);
    }
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

DragChromeSpec translated_chrome(const DragChromeSpec& chrome, double dx, double dy) {
    DragChromeSpec moved = chrome;
    for (PagePoint& p : moved.corners) {
        p.x += dx;
        p.y += dy;
    }
    moved.anchor = {chrome.anchor.x + dx, chrome.anchor.y + dy};
    moved.rotate = {chrome.rotate.x + dx, chrome.rotate.y + dy};
    return moved;
}

std::expected<std::uint64_t, MetalPreviewError> MetalPreviewState::store_program_spatial_baseline(
    const SpatialBaselineInput& input) {
    std::lock_guard lock(inner_mutex_);
    if (!inner_) return std::unexpected(MetalPreviewError::not_initialized());
    SpatialBaseline b;
    b.frame = inner_->gpu->upload_bgra_frame(input.frame.bgra, input.frame.width, input.frame.height);
    if (input.below || input.above) b.plates.emplace(input.below, input.above, input.compose_size);
    b.placement = input.placement;
    b.placement.source_size = {input.frame.width, input.frame.height};
    if (!b.placement.sequence_size.width || !b.placement.sequence_size.height) {
        b.placement.sequence_size = b.placement.source_size;
    }
    b.chrome = input.chrome;
    b.chrome_scale = input.chrome_scale;
    b.color_space = input.frame.color_space;
    b.validity = input.validity;
    b.id = next_spatial_baseline_id.fetch_add(1);
    const std::uint64_t id = b.id;
    inner_->spatial_baselines.push_back(std::move(b));
    return id;
}

bool MetalPreviewState::finish_program_spatial_activation(std::uint64_t id, bool activate) {
    PreviewScheduler& scheduler = program_scheduler_;
    const std::uint64_t epoch = scheduler.mode_epoch.load(std::memory_order_acquire);
    std::lock_guard paint_order(scheduler.surface_change);
    const auto release = [&] {
        std::lock_guard lock(inner_mutex_);
        if (inner_) release_locked(*inner_, id);
        return false;
    };
    if (scheduler.mode_epoch.load(std::memory_order_acquire) != epoch) {
        scrub_diag::paint_skipped("mode_epoch");
        return release();
    }
    const bool playing = scheduler.current_mode().is_playback();
    const auto latest = scheduler.latest_descriptor();
    const std::uint64_t surface_epoch = scheduler.surface_epoch.load(std::memory_order_acquire);
    std::lock_guard lock(inner_mutex_);
    if (!inner_) return false;
    MetalPreviewInner& inner = *inner_;
    const SpatialBaseline* b = find_baseline(inner, id);
    const bool keep = b && inner.spatial_activation == id && activate && !pending_bounds_.pending.load() && !playing &&
                      stamps_hold(*b, latest, surface_epoch) && b->presented && inner.program.surface &&
                      b->presented_paint == inner.program.surface->presents();
    if (!keep) {
        release_locked(inner, id);
        return false;
    }
    if (inner.program.bounds) inner.program.view.set_drag_overlay_rect(std::nullopt, *inner.program.bounds);
    return true;
}

std::expected<SpatialPreviewOutcome, MetalPreviewError> MetalPreviewState::render_program_spatial_preview_mode(
    std::uint64_t id, bool dragging, bool watch_presentation, DragDelta delta) {
    SpatialPreviewOutcome outcome;
    PreviewScheduler& scheduler = program_scheduler_;
    const std::uint64_t epoch = scheduler.mode_epoch.load(std::memory_order_acquire);
    std::lock_guard paint_order(scheduler.surface_change);
    if (scheduler.mode_epoch.load(std::memory_order_acquire) != epoch) {
        scrub_diag::paint_skipped("mode_epoch");
        return outcome;
    }
    if (pending_bounds_.pending.load() || scheduler.current_mode().is_playback()) return outcome;
    const ProgramViewSettings settings = copy_view_settings();
    const auto latest = scheduler.latest_descriptor();
    const std::uint64_t surface_epoch = scheduler.surface_epoch.load(std::memory_order_acquire);

    const auto prepare_start = std::chrono::steady_clock::now();
    std::lock_guard lock(inner_mutex_);
    if (!inner_ || !inner_->program.surface) return outcome;
    MetalPreviewInner& inner = *inner_;
    if (!dragging && inner.spatial_activation != id) return outcome;
    SpatialBaseline* b = find_baseline(inner, id);
    if (!b) return outcome;
    if (b->chrome) {
        const bool agrees = watch_presentation ? (!inner.spatial_activation || inner.spatial_activation == id)
                                               : inner.spatial_activation == id;
        if (!agrees) return outcome;
    }
    if (!stamps_hold(*b, latest, surface_epoch)) return outcome;

    PresentFrameArgs moved = b->placement;
    moved.source = b->frame;
    moved.transform.translate_x += delta.x;
    moved.transform.translate_y += delta.y;
    PresentFrameArgs args;
    if (b->plates) {
        gpu::TextureView composed = b->plates->compose(b->frame, moved);
        const gpu::Size size = b->plates->compose_size();
        args = placed_frame({}, std::move(composed), size, size, settings);
    } else {
        args = placed_frame(std::move(moved), b->frame, b->placement.source_size, b->placement.sequence_size,
                            settings);
    }
    std::optional<DragChromeSpec> chrome;
    if (dragging && b->chrome) {
        chrome = translated_chrome(*b->chrome, delta.x * b->chrome_scale.first, delta.y * b->chrome_scale.second);
    }
    if (auto set = inner.program.view.set_display_color_space(b->color_space); !set) {
        return std::unexpected(set.error());
    }
    if (watch_presentation && chrome) outcome.watch = inner.program.view.watch_next_present();

    const auto draw_start = std::chrono::steady_clock::now();
    outcome.prepare_ms = std::chrono::duration<double, std::milli>(draw_start - prepare_start).count();
    auto painted = inner.program.surface->render_program_frame_with_spatial_chrome(*inner.gpu, std::move(args), chrome,
                                                                                   inner.program.bounds);
    outcome.draw_ms = elapsed_ms(draw_start);
    if (!painted) return std::unexpected(painted.error());
    outcome.painted = *painted;
    if (outcome.painted) {
        b->last_delta = delta;
        if (outcome.watch) {
            b->presented = true;
            b->presented_paint = inner.program.surface->presents();
        }
        if (chrome) inner.spatial_activation = id;
    }
    return outcome;
}

void MetalPreviewState::release_program_spatial_baseline(std::uint64_t id) {
    std::lock_guard lock(inner_mutex_);
    if (inner_) release_locked(*inner_, id);
}

}  // namespace tavik::preview
