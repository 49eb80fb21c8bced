// Program frames, solid colours and the live colour delta on the Program
// monitor: the paint steps the Program paint paths run under the
// scheduler's paint order lock.

#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "preview/metal_preview_state.hpp"
#include "preview/program_color_grade.hpp"
#include "preview/program_picture.hpp"
#include "preview/scrub_diag.hpp"
#include "utils/log.hpp"

namespace tavik::preview {

namespace {

constexpr std::string_view kRenderProgramLogTarget = "tavik_app_lib::preview::state_render_program";

// What the colour delta needs to draw a presented frame again as it was placed.
ShownPlacement shown_placement(const PresentFrameArgs& args) {
    ShownPlacement shown;
    shown.sequence_size = args.sequence_size;
    shown.transform = args.transform;
    if (args.effects != nullptr) {
        shown.effects = *args.effects;
        shown.effect_count = args.effect_count;
    }
    return shown;
}

}  // namespace

ViewerViewport MetalPreviewState::viewer_viewport() const {
    std::lock_guard lock(viewport_mutex_);
    return viewport_;
}

void MetalPreviewState::set_viewer_viewport(const ViewerViewport& viewport) {
    std::lock_guard lock(viewport_mutex_);
    viewport_ = viewport;
}

ProgramViewSettings MetalPreviewState::copy_view_settings() {
    ProgramViewSettings settings;
    settings.viewport = viewer_viewport();
    std::lock_guard lock(caption_selection_mutex_);
    settings.caption = caption_selection_;
    return settings;
}

std::expected<std::vector<OverlayLayerInput>, MetalPreviewError> MetalPreviewState::resolve_overlay(
    bool refresh, std::optional<double> time_secs) {
    std::vector<OverlayLayerInput> layers;
    if (!time_secs) return layers;
    const OverlayDecision decision =
        scrub_diag::measure("overlay_resolve", [&] { return program_overlay_.resolve(refresh, *time_secs); });
    if (decision.kind == OverlayDecision::Kind::Hold) {
        tick_capture::measure("overlay_hold", [] {});
        scrub_diag::paint_skipped(fmt::format("overlay_not_ready t=Some({})", *time_secs));
        return std::unexpected(MetalPreviewError::overlay_frame_not_ready());
    }
    if (decision.kind == OverlayDecision::Kind::Show) {
        for (const OverlayLayer& layer : decision.layers) {
            OverlayLayerInput input;
            input.frame = layer.frame;
            input.offset_x = layer.drag_dx;
            input.offset_y = layer.drag_dy;
            layers.push_back(std::move(input));
        }
    }
    return layers;
}

PresentFrameArgs placed_frame(PresentFrameArgs args, gpu::TextureView view, gpu::Size source, gpu::Size sequence,
                              const ProgramViewSettings& settings) {
    args.source = std::move(view);
    args.source_size = source;
    args.sequence_size = sequence.width && sequence.height ? sequence : source;
    args.viewer_zoom = settings.viewport.zoom;
    args.viewer_pan_x = settings.viewport.pan_x;
    args.viewer_pan_y = settings.viewport.pan_y;
    args.caption_chrome = settings.caption;
    return args;
}

std::expected<bool, MetalPreviewError> MetalPreviewState::render_program_bgra_frame_inner(
    const BgraFrameRef& frame, gpu::Size sequence_size, const std::optional<ProgramTextureKey>& key,
    PresentFrameArgs placement, std::shared_ptr<const ProgramColorGrade> grade, std::optional<double> time_secs) {
    if (pending_bounds_.pending.load()) {
        scrub_diag::paint_skipped("bounds_pending");
        return false;
    }
    const ProgramViewSettings settings = copy_view_settings();
    auto overlay = resolve_overlay(true, time_secs);
    if (!overlay) return std::unexpected(overlay.error());

    const double lock_start = scrub_diag_clock_ms();
    auto inner_lock = scrub_diag::measure("program_inner_lock", [&] { return std::unique_lock(inner_mutex_); });
    if (!inner_) return false;
    MetalPreviewInner& inner = *inner_;
    if (!inner.program.surface) {
        scrub_diag::paint_skipped("no_bounds");
        return false;
    }
    if (auto set = inner.program.view.set_display_color_space(frame.color_space); !set) {
        return std::unexpected(set.error());
    }

    // Read before the present: an invalidation after it must not bless this picture.
    const std::uint64_t surface_epoch = program_scheduler_.surface_epoch.load(std::memory_order_acquire);

    const double upload_start = scrub_diag_clock_ms();
    // A frame with no key is written straight into the texture that is kept
    // as the picture on screen once it is presented.
    std::shared_ptr<gpu::Texture> candidate;
    gpu::TextureView view = scrub_diag::measure("program_upload", [&]() -> gpu::TextureView {
        if (!key) {
            candidate = inner.program_textures.shown_candidate(frame.width, frame.height);
            inner.gpu->upload_bgra_into(*candidate, frame.bgra, "video");
            return candidate;
        }
        if (auto hit = inner.program_textures.lookup(*key, frame.width, frame.height)) return *hit;
        return inner.program_textures.insert(*key, frame.width, frame.height,
                                             inner.gpu->upload_bgra_frame(frame.bgra, frame.width, frame.height));
    });
    const double upload_ms = scrub_diag_clock_ms() - upload_start;

    scrub_diag::measure("program_set_overlay", [&] { inner.program.surface->set_overlay(*inner.gpu, *overlay); });

    PresentFrameArgs args = placed_frame(std::move(placement), view, {frame.width, frame.height}, sequence_size, settings);
    if (grade) args.grade = std::move(grade);
    const bool graded = !std::holds_alternative<std::monostate>(args.grade);
    const ShownPlacement shown = shown_placement(args);
    const double present_start = scrub_diag_clock_ms();
    auto painted = inner.program.surface->render_program_frame_with_outcome(*inner.gpu, std::move(args));
    const double present_ms = scrub_diag_clock_ms() - present_start;
    if (!painted) return std::unexpected(painted.error());
    if (*painted) {
        // The colour delta has one lane: a picture already graded here cannot take it as well.
        if (graded) {
            inner.program_textures.forget_shown();
        } else if (key) {
            inner.program_textures.remember_shown({view, frame.width, frame.height}, shown, surface_epoch);
        } else {
            inner.program_textures.remember_shown_candidate(std::move(candidate), shown, surface_epoch);
        }
    }

    scrub_diag::measure("program_present_diagnostics", [&] {
        if (!scrub_diag_enabled()) return;
        const double lock_ms = upload_start - lock_start;
        scrub_diag::write_diagnostic(
            fmt::format("present lock_ms={:.1f} upload_ms={:.1f} present_ms={:.1f}", lock_ms, upload_ms, present_ms));
        if (lock_ms + upload_ms + present_ms > kSlowPresentMs) {
            scrub_diag::write_diagnostic(fmt::format("slow_present lock_ms={:.1f} upload_ms={:.1f} present_ms={:.1f} cached={}",
                                                     lock_ms, upload_ms, present_ms, key.has_value()));
        }
    });
    if (*painted && time_secs && std::isfinite(*time_secs)) program_picture::record(*time_secs);
    scrub_diag::measure("program_frame_view_drop", [&] { view.reset(); });
    return *painted;
}

std::expected<bool, MetalPreviewError> MetalPreviewState::render_solid_color_confirmed(double red, double green,
                                                                                     double blue) {
    if (pending_bounds_.pending.load()) {
        scrub_diag::paint_skipped("bounds_pending");
        return false;
    }
    std::lock_guard lock(inner_mutex_);
    if (!inner_ || !inner_->program.surface) {
        log::warn(kRenderProgramLogTarget, "metal_preview: render_solid_color called but not initialized");
        return false;
    }
    auto painted = inner_->program.surface->render_solid_color_confirmed(*inner_->gpu, red, green, blue);
    if (painted && *painted) inner_->program_textures.forget_shown();
    return painted;
}

std::expected<bool, MetalPreviewError> MetalPreviewState::render_program_color_preview(const gpu::DeltaGrade& delta) {
    if (pending_bounds_.pending.load()) return false;
    const ProgramViewSettings settings = copy_view_settings();
    std::lock_guard lock(inner_mutex_);
    if (!inner_ || !inner_->program.surface) return false;
    const std::uint64_t surface_epoch = program_scheduler_.surface_epoch.load(std::memory_order_acquire);
    const std::optional<ShownFrame> shown = inner_->program_textures.shown(surface_epoch);
    if (!shown) return false;
    PresentFrameArgs placement;
    placement.transform = shown->placement.transform;
    placement.effects = &shown->placement.effects;
    placement.effect_count = shown->placement.effect_count;
    PresentFrameArgs args = placed_frame(std::move(placement), shown->frame.view,
                                         {shown->frame.width, shown->frame.height}, shown->placement.sequence_size,
                                         settings);
    args.grade = delta;
    return inner_->program.surface->present_frame_with_spatial_chrome(*inner_->gpu, args, std::nullopt,
                                                                      std::nullopt);
}

}  // namespace tavik::preview
