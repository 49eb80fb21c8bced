#pragma once
// The painted-frame side of the same-graph memory: the last frame painted on
// the Program monitor off the motion lane, with the graph state it was drawn
// from. A settled request that would only draw the same graph at the same
// time again takes this frame instead of rendering.
//
//   same_graph::remember(key, ticket.revision, frame);          // after a paint
//   if (auto again = same_graph::reusable(key, ticket.graph_stamp)) paint(*again);

#include <cstdint>
#include <memory>
#include <optional>

#include "preview/monitors/program/mlt_path/compile.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt::timeline {
struct BgraFrame;
}

namespace tavik::commands::metal_preview::program::mlt_path::same_graph {

using SharedFrame = std::shared_ptr<const mlt::timeline::BgraFrame>;

// What a frame was drawn from. The divisor only counts on the motion lane.
struct SameGraphKey {
    utils::Uuid graph_id;
    double frame_time = 0;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    std::uint64_t cache_epoch = 0;
    ScrubGraphLane lane = ScrubGraphLane::Preview;
    std::uint8_t render_divisor = 1;
    bool use_proxies = false;
    bool preview_effects = true;
};

// Every field equal (the time as a floating-point number); the divisors too
// on the motion lane.
bool operator==(const SameGraphKey& a, const SameGraphKey& b);

// Replaces the memory; the previous frame is released outside the lock.
void remember(const SameGraphKey& key, std::uint64_t revision, SharedFrame frame);

// The remembered frame when its key equals `key` and it was painted at a
// revision of at least `graph_stamp`: a graph rebuilt after the paint
// carries a newer stamp and is drawn again.
std::optional<SharedFrame> reusable(const SameGraphKey& key, std::uint64_t graph_stamp);

// Empties the memory (tests).
void forget();

}  // namespace tavik::commands::metal_preview::program::mlt_path::same_graph
