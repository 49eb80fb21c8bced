#pragma once
// The checks a transform drag passes before its baseline is rendered, read
// from the project under its read lock: the drag frame on the sequence's
// grid, the dragged clip active there as the only layer, and a plain
// opaque media layer the GPU can move exactly. What the render needs is
// copied out, so the lock goes as soon as the checks are done.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "preview/monitors/program/spatial_sources.hpp"
#include "preview/gpu/blit_geometry.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::metal_preview::program::spatial_preview {

struct ValidatedDrag {
    spatial_sources::BaselineSources sources;  // no project lists: plates are refused
    preview::gpu::SpatialTransform transform;   // the layer's own at the drag frame
    std::uint32_t sequence_width = 0;
    std::uint32_t sequence_height = 0;
    std::uint64_t cache_epoch = 0;  // with sources.sequence_revision, as read at capture
};

struct DragCounters {
    std::uint64_t sequence_revision = 0;
    std::uint64_t cache_epoch = 0;
};

// The drag at `time_secs` (finite, not negative) or the refusal's text.
// `counters` is read once, after the frame is located.
std::expected<ValidatedDrag, std::string> validate_drag(const types::ProjectState& project,
                                                        const utils::Uuid& sequence_id, const utils::Uuid& clip_id,
                                                        double time_secs, bool proxy_mode, bool prewarm,
                                                        const std::function<DragCounters()>& counters);

}  // namespace tavik::commands::metal_preview::program::spatial_preview
