// The live colour preview: the frame rendered once without the clip's grade
// at the start of a colour gesture, drawn again with the whole grade on
// every change, released when the gesture ends.

#include <atomic>

#include "preview/metal_preview_state.hpp"
#include "preview/program_color_grade.hpp"

namespace tavik::preview {

namespace {
std::atomic<std::uint64_t> next_color_baseline_id{1};
}

std::expected<std::uint64_t, MetalPreviewError> MetalPreviewState::store_program_color_baseline(
    const BgraFrameRef& frame, gpu::Size sequence_size, PresentFrameArgs placement) {
    std::lock_guard lock(inner_mutex_);
    if (!inner_) return std::unexpected(MetalPreviewError::not_initialized());
    ColorBaseline baseline;
    baseline.texture = inner_->gpu->upload_bgra_frame(frame.bgra, frame.width, frame.height);
    baseline.id = next_color_baseline_id.fetch_add(1);
    baseline.size = {frame.width, frame.height};
    baseline.sequence_size = sequence_size;
    baseline.placement = std::move(placement);
    baseline.color_space = frame.color_space;
    const std::uint64_t id = baseline.id;
    inner_->color_baseline = std::move(baseline);
    return id;
}

std::expected<bool, MetalPreviewError> MetalPreviewState::render_program_color_grade(
    std::uint64_t id, std::shared_ptr<const ProgramColorGrade> grade) {
    if (pending_bounds_.pending.load()) return false;
    const ProgramViewSettings settings = copy_view_settings();
    std::lock_guard lock(inner_mutex_);
    if (!inner_ || !inner_->program.surface || !inner_->color_baseline || inner_->color_baseline->id != id) {
        return false;
    }
    const ColorBaseline& baseline = *inner_->color_baseline;
    if (auto set = inner_->program.view.set_display_color_space(baseline.color_space); !set) {
        return std::unexpected(set.error());
    }
    PresentFrameArgs args =
        placed_frame(baseline.placement, baseline.texture, baseline.size, baseline.sequence_size, settings);
    // No grade draws the baseline as it is.
    if (!grade) grade = std::make_shared<const ProgramColorGrade>();
    auto drawn = inner_->program.surface->render_program_color_grade(*inner_->gpu, std::move(args), std::move(grade));
    if (!drawn) return std::unexpected(drawn.error());
    return true;
}

void MetalPreviewState::release_program_color_baseline(std::uint64_t id) {
    std::lock_guard lock(inner_mutex_);
    // A stale id leaves a newer gesture's baseline in place.
    if (inner_ && inner_->color_baseline && inner_->color_baseline->id == id) inner_->color_baseline.reset();
}

}  // namespace tavik::preview
