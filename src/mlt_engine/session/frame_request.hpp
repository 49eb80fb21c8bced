#pragma once
// One frame request of a program graph worker turned into one render of a
// cached graph: by frame index, or at a time in seconds.

#include <cstdint>
#include <expected>
#include <optional>

#include "mlt_engine/session/cached_graph.hpp"
#include "mlt_engine/session/frame_target.hpp"
#include "mlt_engine/session/graph_options.hpp"
#include "mlt_engine/session/session_error.hpp"
#include "preview/rendered_frame.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::session {

// The worker has checked the graph's revision and options already. A render
// stopped through the flag answers `Cancelled`; other MLT failures `Render`.
std::expected<preview::RenderedFrame, MltSessionError> render_frame_at_index(CachedGraph& cached,
                                                                             std::uint32_t index,
                                                                             const FrameTarget& target,
                                                                             const CancelFlag& cancel);

struct FrameAtSeconds {
    std::uint32_t index = 0;
    // Absent when the time still maps to the frame delivered last.
    std::optional<preview::RenderedFrame> frame;
};

struct SecondsRequest {
    utils::Uuid sequence_id;
    std::uint64_t revision = 0;
    // Set: skip the render when the time maps to this frame index.
    std::optional<std::uint32_t> skip_if_unchanged_from;
    std::optional<FrameSize> size;
    GraphOptions options;
    CancelFlag cancel;
    double seconds = 0.0;
    std::optional<preview::GpuPresentTarget> present;
};

// Looks the graph up and checks it: GraphNotFound, StaleGraph,
// StaleGraphOptions. A present target without a cancel flag renders a CPU
// frame.
std::expected<FrameAtSeconds, MltSessionError> render_frame_at_seconds(CachedGraphs& graphs,
                                                                       const SecondsRequest& request);

// The cached graph a request names, after the revision and options checks.
std::expected<CachedGraph*, MltSessionError> checked_graph(CachedGraphs& graphs, const utils::Uuid& sequence_id,
                                                           std::uint64_t revision, const GraphOptions& options);

// An MLT failure of a render: an abort through the cancel flag is
// `Cancelled`, anything else `Render`.
MltSessionError render_failure(mlt::MltError error);

}  // namespace tavik::mlt_engine::session
