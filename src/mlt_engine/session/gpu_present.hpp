#pragma once
// Rendering a program frame for a monitor's present target: the frame is
// drawn at the target's size (the graph's when the target gives none) and
// handed to the target's surface on the rendering thread.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>

#include "preview/rendered_frame.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::preview {

std::expected<RenderedFrame, mlt::MltError> render_frame_for_gpu_present_cancellable(
    mlt::timeline::CompiledTimeline& graph, std::uint32_t frame, const GpuPresentTarget& target,
    std::shared_ptr<const std::atomic<bool>> cancel);

}  // namespace tavik::preview
