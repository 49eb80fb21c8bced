#include "preview/surface.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "html_engine/titles.hpp"
#include "preview/gpu/blit_shader.hpp"
#include "preview/gpu/chrome_pass.hpp"
#include "preview/gpu/gpu_loss.hpp"
#include "preview/gpu/overlay_pass.hpp"
#include "preview/program_color_grade.hpp"
#include "preview/program_overlay.hpp"
#include "preview/scrub_diag.hpp"

namespace tavik::preview {

namespace {

// A lock held for the whole present, reported when it took 2 ms to get.
std::unique_lock<std::mutex> timed_lock(std::mutex& m, std::string_view phase) {
    return scrub_diag::measure(phase, [&] { return std::unique_lock(m); });
}

}  // namespace

gpu::Size MonitorSurface::configured_size(std::uint32_t width, std::uint32_t height) {
    double w = width, h = height;
    const double larger = std::max(w, h);
    if (larger > kMaxDrawableSide) {
        const double s = kMaxDrawableSide / larger;
        w = std::round(w * s);
        h = std::round(h * s);
    }
    const auto side = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 1.0, double(kMaxDrawableSide))); };
    return {side(w), side(h)};
}

MonitorSurface::MonitorSurface(std::shared_ptr<gpu::SoftwareSurface> surface, gpu::SharedGpu& gpu,
                               std::uint32_t width, std::uint32_t height)
    : surface_(std::move(surface)), device_lost_(gpu.device_lost()) {
    const gpu::Size size = configured_size(width, height);
    surface_->configure(size.width, size.height);
}

bool MonitorSurface::try_with_geometry_change(const std::function<void()>& action) {
    std::unique_lock lock(present_lock_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    geometry_changing_.store(true);
    action();
    geometry_generation_.fetch_add(1);
    geometry_changing_.store(false);
    return true;
}

void MonitorSurface::set_overlay(gpu::SharedGpu& gpu, const std::vector<OverlayLayerInput>& layers) {
    std::lock_guard overlays(overlays_mutex_);
    std::lock_guard pools(overlay_pools_mutex_);
    while (overlay_pools_.size() < layers.size()) overlay_pools_.push_back(std::make_unique<gpu::FrameTexturePool>());
    std::vector<OverlayTexture> old = std::move(overlays_);
    overlays_.clear();
    for (std::size_t k = 0; k < layers.size(); ++k) {
        const OverlayLayerInput& layer = layers[k];
        const std::shared_ptr<const void> source =
            layer.raster ? std::shared_ptr<const void>(layer.raster) : std::shared_ptr<const void>(layer.frame);
        if (!source) continue;
        const auto same = std::find_if(old.begin(), old.end(), [&](const OverlayTexture& o) {
            return o.source == source && o.view;
        });
        if (same != old.end()) {
            OverlayTexture moved = std::move(*same);
            moved.offset_x = layer.offset_x;
            moved.offset_y = layer.offset_y;
            overlays_.push_back(std::move(moved));
            continue;
        }
        const auto upload = [&](const auto& r) {
            return gpu.upload_bgra_into_pool(*overlay_pools_[k], r.pixels, r.width, r.height, "overlay");
        };
        gpu::TextureView view = layer.raster ? upload(*layer.raster) : upload(*layer.frame);
        overlay_uploads_.fetch_add(1);
        overlays_.push_back({layer.offset_x, layer.offset_y, source, std::move(view)});
    }
}

std::expected<bool, MetalPreviewError> MonitorSurface::present_drawn(
    const std::function<void(gpu::Texture&)>& draw) {
    const std::uint64_t generation = geometry_generation_.load();
    auto lock = timed_lock(present_lock_, "present_lock");
    if (geometry_changing_.load() || geometry_generation_.load() != generation) return false;
    if (device_lost_->load(std::memory_order_acquire)) return std::unexpected(MetalPreviewError::device_lost());

    const double acquire_start = scrub_diag_clock_ms();
    std::string cause;
    auto drawable = scrub_diag::measure("drawable_acquire", [&] { return surface_->acquire(cause); });
    if (!drawable) return std::unexpected(MetalPreviewError::surface_texture(cause));
    const double acquire_ms = scrub_diag_clock_ms() - acquire_start;
    const double draw_start = scrub_diag_clock_ms();
    draw(**drawable);

    if (before_present_hook) before_present_hook();
    const bool lost_while_drawing = device_lost_->load(std::memory_order_acquire);
    auto presented = tick_capture::measure("drawable_present", [&] {
        return gpu::present_within_loss_boundary([&] { surface_->present(*drawable); });
    });
    if (!presented) return std::unexpected(presented.error());
    if (lost_while_drawing) return std::unexpected(MetalPreviewError::device_lost());
    presents_.fetch_add(1);
    const double draw_ms = scrub_diag_clock_ms() - draw_start;
    if (scrub_diag_enabled() && acquire_ms + draw_ms > kSlowPresentMs) {
        scrub_diag::write_diagnostic(fmt::format("slow_present acquire_ms={:.1f} draw_present_ms={:.1f}", acquire_ms, draw_ms));
    }
    return true;
}

std::expected<bool, MetalPreviewError> MonitorSurface::present_frame_with_spatial_chrome(
    gpu::SharedGpu& gpu, const PresentFrameArgs& args, const std::optional<DragChromeSpec>& chrome,
    const std::optional<PreviewBounds>& bounds) {
    (void)gpu;
    return present_drawn([&](gpu::Texture& target) { draw_frame(target, args, chrome, bounds); });
}

void MonitorSurface::draw_frame(gpu::Texture& target, const PresentFrameArgs& args,
                                const std::optional<DragChromeSpec>& chrome, const std::optional<PreviewBounds>& bounds) {
    const gpu::Size target_size{target.width, target.height};

    // A picture drawn at less than half its size samples a reduced copy.
    const gpu::Size src = args.source_size;
    float scale = 1;
    if (args.allow_mip_downsample && src.width != 0 && src.height != 0 && target_size.width != 0 &&
        target_size.height != 0) {
        scale = std::min(static_cast<float>(target_size.width) / static_cast<float>(src.width),
                         static_cast<float>(target_size.height) / static_cast<float>(src.height)) *
                std::max(args.viewer_zoom, 0.0f);
    }
    gpu::TextureView sampled = args.source;
    gpu::Size sampled_size = src;
    const double mip_start = scrub_diag_clock_ms();
    last_used_mip_.store(false);
    if (scale > 0 && scale < 0.5f && args.source) {
        std::lock_guard downsampler(downsampler_mutex_);
        const DownsampledView level = downsampler_.downsample(*args.source, scale);
        sampled = level.view;
        sampled_size = {level.width, level.height};
        last_used_mip_.store(true);
    }
    const double blit_start = scrub_diag_clock_ms();

    gpu::BlitInputs in;
    // The letterbox follows the frame's own size; sampling a reduced copy
    // changes only where the texels come from.
    in.source = src;
    in.sequence = args.sequence_size;
    in.target = target_size;
    in.transform = args.transform;
    in.viewer = {args.viewer_zoom, args.viewer_pan_x, args.viewer_pan_y};
    in.lane = args.grade;
    in.effects = args.effects;
    in.effect_count = args.effect_count;
    in.source_outside_color = {0, 0, 0, 1};
    in.basis_outside_color = {kPasteboardGrey, kPasteboardGrey, kPasteboardGrey, 1};
    const gpu::PackedBlit packed = gpu::pack_blit(in);
    gpu::BlitBindings bindings;
    if (sampled) bindings.source = {sampled->bgra.data(), sampled_size.width, sampled_size.height};
    if (packed.uses_grade) {
        const auto& grade = *std::get<std::shared_ptr<const ProgramColorGrade>>(args.grade);
        bindings.grade_lut = grade.curve_table;
        if (grade.mask_coverage && !grade.mask_coverage->coverage.empty()) {
            bindings.mask = grade.mask_coverage->coverage;
            bindings.mask_width = grade.mask_coverage->width;
            bindings.mask_height = grade.mask_coverage->height;
        }
    }
    tick_capture::measure("present_submit", [&] {
        gpu::draw_blit(packed.uniforms, bindings, {target.bgra.data(), target.width, target.height});
    });
    const double blit_end = scrub_diag_clock_ms();
    if (scrub_diag_enabled() && blit_end - mip_start > kSlowPresentMs) {
        scrub_diag::write_diagnostic(fmt::format("slow_present mip_ms={:.1f} blit_ms={:.1f} scale={:.3f} src={}x{} target={}x{}",
                                                 blit_start - mip_start, blit_end - blit_start, scale, src.width,
                                                 src.height, target_size.width, target_size.height));
    }

    {
        std::lock_guard overlays(overlays_mutex_);
        for (const OverlayTexture& o : overlays_) {
            const auto u = gpu::overlay_uniforms(args.sequence_size, target_size, in.viewer, o.offset_x, o.offset_y);
            if (!u || !o.view) continue;
            tick_capture::measure("present_submit", [&] {
                gpu::draw_overlay(*u, {o.view->bgra.data(), o.view->width, o.view->height},
                                  {target.bgra.data(), target.width, target.height});
            });
        }
    }

    if (chrome && bounds) {
        // Our drawables hold display-encoded bytes: the colours go as they are.
        if (const auto u = gpu::spatial_chrome_uniforms(*chrome, *bounds, target_size, false)) {
            tick_capture::measure("present_submit", [&] {
                gpu::draw_spatial_chrome(*u, {target.bgra.data(), target.width, target.height});
            });
        }
    }

    if (const auto u = gpu::caption_chrome_uniforms(args.caption_chrome, src, target_size, in.viewer)) {
        tick_capture::measure("present_submit", [&] {
            gpu::draw_caption_chrome(*u, {target.bgra.data(), target.width, target.height});
        });
    }

}

std::expected<bool, MetalPreviewError> MonitorSurface::render_program_frame_with_outcome(gpu::SharedGpu& gpu,
                                                                                         PresentFrameArgs args) {
    args.allow_mip_downsample = true;
    return present_frame_with_spatial_chrome(gpu, args, std::nullopt, std::nullopt);
}

std::expected<bool, MetalPreviewError> MonitorSurface::render_program_frame_with_spatial_chrome(
    gpu::SharedGpu& gpu, PresentFrameArgs args, const std::optional<DragChromeSpec>& chrome,
    const std::optional<PreviewBounds>& bounds) {
    args.allow_mip_downsample = true;
    return present_frame_with_spatial_chrome(gpu, args, chrome, bounds);
}

std::expected<void, MetalPreviewError> MonitorSurface::render_program_color_grade(
    gpu::SharedGpu& gpu, PresentFrameArgs args, std::shared_ptr<const ProgramColorGrade> grade) {
    args.effects = nullptr;
    args.effect_count = 0;
    args.allow_mip_downsample = false;
    args.grade = std::move(grade);
    auto presented = present_frame_with_spatial_chrome(gpu, args, std::nullopt, std::nullopt);
    if (!presented) return std::unexpected(presented.error());
    return {};
}

std::expected<bool, MetalPreviewError> MonitorSurface::render_solid_color_confirmed(gpu::SharedGpu& gpu, double red,
                                                                                    double green, double blue) {
    (void)gpu;
    return present_drawn([&](gpu::Texture& target) {
        tick_capture::measure("present_submit", [&] {
            const std::uint8_t bgra[4] = {gpu::to_unorm8(static_cast<float>(blue)),
                                          gpu::to_unorm8(static_cast<float>(green)),
                                          gpu::to_unorm8(static_cast<float>(red)), 255};
            auto& px = target.bgra;
            for (std::size_t i = 0; i < px.size(); i += 4) std::copy_n(bgra, 4, px.begin() + static_cast<std::ptrdiff_t>(i));
        });
    });
}

}  // namespace tavik::preview
