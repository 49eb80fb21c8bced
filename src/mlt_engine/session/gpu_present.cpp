#include "mlt_engine/session/gpu_present.hpp"

#include <utility>

namespace tavik::preview {

std::expected<RenderedFrame, mlt::MltError> render_frame_for_gpu_present_cancellable(
    mlt::timeline::CompiledTimeline& graph, std::uint32_t frame, const GpuPresentTarget& target,
    std::shared_ptr<const std::atomic<bool>> cancel) {
    auto rendered = target.width > 0 && target.height > 0
                        ? graph.render_bgra_frame_at_size_cancellable(frame, static_cast<std::int32_t>(target.width),
                                                                      static_cast<std::int32_t>(target.height),
                                                                      std::move(cancel))
                        : graph.render_bgra_frame_cancellable(frame, std::move(cancel));
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    if (target.surface && *target.surface) (*target.surface)(*rendered);
    return GpuResidentFrame{rendered->frame, rendered->width, rendered->height};
}

}  // namespace tavik::preview
