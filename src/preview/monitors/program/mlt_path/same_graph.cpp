#include "preview/monitors/program/mlt_path/same_graph.hpp"

#include <mutex>
#include <utility>

#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::mlt_path::same_graph {

namespace {

struct LastPainted {
    std::uint64_t revision = 0;
    SharedFrame frame;
    std::optional<SameGraphKey> key;
};

// One process-wide record; std::mutex cannot be poisoned, so a holder that
// failed leaves a record that is still used as it stands.
std::mutex last_mutex;
LastPainted LAST;  // guarded by last_mutex

}  // namespace

bool operator==(const SameGraphKey& a, const SameGraphKey& b) {
    const bool divisors_match = a.lane != ScrubGraphLane::Motion || a.render_divisor == b.render_divisor;
    return a.graph_id == b.graph_id && a.frame_time == b.frame_time && a.output_width == b.output_width &&
           a.output_height == b.output_height && a.cache_epoch == b.cache_epoch && a.lane == b.lane &&
           divisors_match && a.use_proxies == b.use_proxies && a.preview_effects == b.preview_effects;
}

void remember(const SameGraphKey& key, std::uint64_t revision, SharedFrame frame) {
    SharedFrame previous;
    {
        std::lock_guard lock(last_mutex);
        previous = std::exchange(LAST.frame, std::move(frame));
        LAST.revision = revision;
        LAST.key = key;
    }
    // `previous` may be the last reference to a large frame: freed here,
    // after the lock.
}

std::optional<SharedFrame> reusable(const SameGraphKey& key, std::uint64_t graph_stamp) {
    std::lock_guard lock(last_mutex);
    if (!LAST.frame || !LAST.key || !(*LAST.key == key) || LAST.revision < graph_stamp) return std::nullopt;
    return LAST.frame;
}

void forget() {
    SharedFrame previous;
    std::lock_guard lock(last_mutex);
    previous = std::move(LAST.frame);
    LAST = {};
}

}  // namespace tavik::commands::metal_preview::program::mlt_path::same_graph
