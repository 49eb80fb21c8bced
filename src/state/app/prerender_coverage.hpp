#pragma once
// Which five-second segments of a window's program the cache warming has
// fully rendered into the frame cache, for the plan they were rendered
// under. Used behind the lock "mlt_prerender_coverage".

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "runtime/guarded.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::app {

// The identity of a warming plan; marks of another plan are refused.
struct PrerenderPlan {
    utils::Uuid key;
    std::uint64_t sequence_version = 0;
    std::uint64_t generation = 0;
    double duration = 0;
    std::size_t segment_count = 0;

    // Durations compare bit for bit.
    friend bool operator==(const PrerenderPlan& a, const PrerenderPlan& b);
};

class MltPrerenderCoverage {
public:
    const std::optional<PrerenderPlan>& plan() const { return plan_; }
    // Starts a new plan: the marks of the previous one are dropped.
    void set_plan(PrerenderPlan plan);
    // Records the frame keys of a ready segment of `plan`; false (and
    // nothing stored) for another plan or an index beyond its segments.
    bool mark_ready(const PrerenderPlan& plan, std::size_t index, std::vector<mlt_engine::MltFrameCacheKey> keys);
    void clear();
    const std::map<std::size_t, std::vector<mlt_engine::MltFrameCacheKey>>& ready() const { return ready_; }

private:
    std::optional<PrerenderPlan> plan_;
    std::map<std::size_t, std::vector<mlt_engine::MltFrameCacheKey>> ready_;
};

using SharedPrerenderCoverage = std::shared_ptr<runtime::BlockingLocked<MltPrerenderCoverage>>;

inline SharedPrerenderCoverage make_prerender_coverage() {
    return std::make_shared<runtime::BlockingLocked<MltPrerenderCoverage>>("mlt_prerender_coverage");
}

}  // namespace tavik::state::app
