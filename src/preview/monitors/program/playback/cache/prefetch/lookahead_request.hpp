#pragma once
// One request to a cache's render-ahead worker; the channel to the worker
// keeps only the newest one. The worker itself belongs to the render-ahead
// planner; a cache holds only the sending half.

#include <cstdint>
#include <functional>

#include "preview/monitors/program/playback/cache/frame_grid_location.hpp"
#include "preview/monitors/program/playback/cache/prefetch/render_prefetch.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

struct LookaheadRequest {
    RenderPrefetchShared shared;
    mlt_engine::MltFrameCacheKey key;
    double time = 0;
    std::uint32_t frame = 0;
    double rate = 1;
    std::uint64_t revision = 0;
    std::uint64_t start_token = 0;
    OutputSize output_size;
    bool presented = false;  // the cache has presented frames
};

// The sending half of the channel; empty when no worker runs.
using LookaheadSender = std::function<void(LookaheadRequest)>;

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
