#pragma once
// The drawing side of one monitor: its surface, the blit and overlay passes
// that draw into it, and the bookkeeping that keeps a present from racing a
// change of the monitor's geometry. Every frame on screen goes through one
// present here: lock, check, acquire a buffer, draw the frame and the
// program overlays into it, present.
//
//   auto outcome = surface.present_frame_with_spatial_chrome(gpu, args, chrome, bounds);
//   // true: presented; false: skipped for a geometry change; or the error

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "preview/caption_selection_chrome.hpp"
#include "preview/preview_error.hpp"
#include "preview/gpu/blit_geometry.hpp"
#include "preview/gpu/shared_gpu.hpp"
#include "preview/gpu/software_surface.hpp"
#include "preview/mip_downsample.hpp"
#include "preview/native_view_specs.hpp"
#include "preview/state_types.hpp"

namespace tavik::html_engine::titles {
struct TitleRaster;
}

namespace tavik::preview {

struct OverlayFrame;

// One overlay layer: a title raster or a frame of the program overlay (one
// of the two), known by identity so the same layer is uploaded once.
struct OverlayLayerInput {
    std::shared_ptr<const html_engine::titles::TitleRaster> raster;
    float offset_x = 0;  // sequence UV
    float offset_y = 0;
    std::shared_ptr<const OverlayFrame> frame;
};

struct PresentFrameArgs {
    const std::array<gpu::Vec4, 2 * gpu::kMaxBlitEffects>* effects = nullptr;
    std::uint32_t effect_count = 0;
    gpu::ColorLane grade;
    gpu::TextureView source;
    gpu::SpatialTransform transform;
    gpu::Size source_size;
    gpu::Size sequence_size;
    float viewer_zoom = 1;
    float viewer_pan_x = 0;
    float viewer_pan_y = 0;
    bool allow_mip_downsample = true;
    CaptionSelectionChrome caption_chrome;
};

class MonitorSurface {
public:
    MonitorSurface(std::shared_ptr<gpu::SoftwareSurface> surface, gpu::SharedGpu& gpu, std::uint32_t width,
                   std::uint32_t height);

    // The configured size: at most 8192 a side (scaled, aspect kept), at least 1.
    static gpu::Size configured_size(std::uint32_t width, std::uint32_t height);

    // Runs the action only when no present holds the present lock.
    bool try_with_geometry_change(const std::function<void()>& action);
    // Resizes the back buffers; only inside `try_with_geometry_change`.
    void reconfigure(std::uint32_t width, std::uint32_t height) { surface_->configure(width, height); }

    void set_overlay(gpu::SharedGpu& gpu, const std::vector<OverlayLayerInput>& layers);

    std::expected<bool, MetalPreviewError> present_frame_with_spatial_chrome(
        gpu::SharedGpu& gpu, const PresentFrameArgs& args, const std::optional<DragChromeSpec>& chrome,
        const std::optional<PreviewBounds>& bounds);
    // A rendered program frame: its effects, its grade, a reduced copy
    // allowed; no transform chrome.
    std::expected<bool, MetalPreviewError> render_program_frame_with_outcome(gpu::SharedGpu& gpu,
                                                                             PresentFrameArgs args);
    std::expected<bool, MetalPreviewError> render_program_frame_with_spatial_chrome(
        gpu::SharedGpu& gpu, PresentFrameArgs args, const std::optional<DragChromeSpec>& chrome,
        const std::optional<PreviewBounds>& bounds);
    // A stored frame redrawn with an absolute grade (the live colour
    // preview): no effects, no reduced copy; whether it was presented is not told.
    std::expected<void, MetalPreviewError> render_program_color_grade(
        gpu::SharedGpu& gpu, PresentFrameArgs args, std::shared_ptr<const ProgramColorGrade> grade);

    std::expected<bool, MetalPreviewError> render_solid_color_confirmed(gpu::SharedGpu& gpu, double red,
                                                                        double green, double blue);

    // Two frames of one sequence split side by side: no overlays, chrome or
    // reduced copies.
    std::expected<bool, MetalPreviewError> present_compare(const gpu::TextureView& left,
                                                           const gpu::TextureView& right, float split,
                                                           float viewer_zoom, float pan_x, float pan_y);

    gpu::Size size() const { return {surface_->width(), surface_->height()}; }
    std::uint64_t presents() const { return presents_.load(); }
    std::uint64_t geometry_generation() const { return geometry_generation_.load(); }
    // Uploads made for overlay layers so far.
    std::uint64_t overlay_uploads() const { return overlay_uploads_.load(); }
    // How the last present sampled its source: true when from a reduced copy.
    bool last_present_used_mip() const { return last_used_mip_.load(); }

    // Called between drawing and presenting (tests stand in a loss there).
    std::function<void()> before_present_hook;

private:
    struct OverlayTexture {
        float offset_x = 0, offset_y = 0;
        std::shared_ptr<const void> source;  // the raster or frame it was uploaded from
        gpu::TextureView view;
    };

    // Every present: under the present lock, nothing when the geometry
    // changed since the caller came in (false), else a back buffer acquired,
    // filled by `draw` and presented, and a slow present reported.
    std::expected<bool, MetalPreviewError> present_drawn(const std::function<void(gpu::Texture&)>& draw);
    // The single frame's passes: blit (from a reduced copy when drawn small),
    // overlays, transform and caption chrome.
    void draw_frame(gpu::Texture& target, const PresentFrameArgs& args, const std::optional<DragChromeSpec>& chrome,
                    const std::optional<PreviewBounds>& bounds);

    std::shared_ptr<gpu::SoftwareSurface> surface_;
    std::mutex present_lock_;
    std::shared_ptr<std::atomic<bool>> device_lost_;
    std::mutex downsampler_mutex_;
    MipDownsampler downsampler_;  // guarded by downsampler_mutex_
    std::mutex overlays_mutex_;
    std::vector<OverlayTexture> overlays_;  // guarded by overlays_mutex_
    std::mutex overlay_pools_mutex_;
    std::vector<std::unique_ptr<gpu::FrameTexturePool>> overlay_pools_;  // guarded by overlay_pools_mutex_
    std::atomic<std::uint64_t> geometry_generation_{0};
    std::atomic<std::uint64_t> presents_{0};
    std::atomic<bool> geometry_changing_{false};
    std::atomic<std::uint64_t> overlay_uploads_{0};
    std::atomic<bool> last_used_mip_{false};
};

// The pasteboard grey around the sequence frame.
inline constexpr float kPasteboardGrey = 35.0f / 255.0f;

}  // namespace tavik::preview
