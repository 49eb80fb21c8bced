#pragma once
// The plates of a spatial drag: the program split into the tracks below the
// dragged layer, the tracks above it, and the layer alone, all rendered from
// the live program graph at one frame. Each layer contract is first checked
// against the cached program; one that does not belong to it is left out,
// not an error, and the page falls back as it sees fit.

#include <cstdint>
#include <expected>
#include <optional>

#include "mlt_engine/session/cached_graph.hpp"
#include "mlt_engine/session/session_error.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt_engine::session {

struct SpatialCutRequest {
    std::optional<mlt::timeline::TimelineSpec> below;
    std::optional<mlt::timeline::TimelineSpec> above;
    std::optional<mlt::timeline::TimelineSpec> isolated;
};

struct SpatialCut {
    std::optional<mlt::timeline::BgraFrame> below;
    std::optional<mlt::timeline::BgraFrame> above;
    std::optional<mlt::timeline::BgraFrame> isolated;
};

// Runs on the program graph worker after its revision and options checks.
std::expected<SpatialCut, MltSessionError> cut_spatial_sources(CachedGraph& cached, std::uint32_t frame,
                                                               SpatialCutRequest request);

}  // namespace tavik::mlt_engine::session
