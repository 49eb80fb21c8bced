#pragma once
// The background prefetch after an exact scrub request: once the drag has
// been quiet for 350 ms it renders the frames around the requested one into
// the hot ring, one at a time, skipping frames already there, and stops at
// the first sign of a newer request (the ring's generation moved on or its
// token was raised).
//
//   spawn_scrub_prefetch(app, input, 0.5, generation, id, epoch, version, 120, 500);

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "mlt_engine/frame/frame_input.hpp"
#include "commands/scrub.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::scrub_hot_ring {
class ScrubHotRing;
}

namespace tavik::commands::scrub {

inline constexpr std::chrono::milliseconds kPrefetchQuiet{350};

// centre + 1 … centre + 4 (those ≤ last), then centre − 6 … centre − 1
// (those ≥ 0): ahead first, behind farthest first.
std::vector<std::uint32_t> prefetch_plan(std::uint32_t centre, std::uint32_t last);

struct PrefetchRequest {
    MltFrameInput input;
    double scale = 1;
    std::uint64_t generation = 0;  // the ring generation the request produced
    utils::Uuid sequence_id;
    std::uint64_t cache_epoch = 0;
    std::uint64_t sequence_version = 0;
    std::uint32_t centre = 0;
    std::uint32_t scale_milli = 1;
};

// What the prefetch waits with and renders through; the application's are
// a 350 ms sleep and render_hot_frame.
struct PrefetchServices {
    std::function<runtime::Task<void>()> quiet;
    std::function<runtime::Task<Result<HotRender>>(const MltFrameInput& input, double t, double scale,
                                                   CancelFlag cancel)>
        render;
};

PrefetchServices app_prefetch_services(platform::AppHandle* app);

// The prefetch itself; ends quietly on any error.
runtime::Task<void> run_scrub_prefetch(std::shared_ptr<scrub_hot_ring::ScrubHotRing> ring, PrefetchRequest request,
                                       PrefetchServices services);

// Starts the prefetch on the run time and returns at once.
void spawn_scrub_prefetch(platform::AppHandle* app, MltFrameInput input, double scale, std::uint64_t generation,
                          utils::Uuid sequence_id, std::uint64_t cache_epoch, std::uint64_t sequence_version,
                          std::uint32_t centre, std::uint32_t scale_milli);

// Waits until no prefetch started by spawn_scrub_prefetch runs any more
// (tests, before the application handle they gave goes away).
void wait_for_scrub_prefetches();

}  // namespace tavik::commands::scrub
