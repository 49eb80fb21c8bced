#include "state/app/prerender_coverage.hpp"

#include <bit>

namespace tavik::state::app {

bool operator==(const PrerenderPlan& a, const PrerenderPlan& b) {
    return a.key == b.key && a.sequence_version == b.sequence_version && a.generation == b.generation &&
           std::bit_cast<std::uint64_t>(a.duration) == std::bit_cast<std::uint64_t>(b.duration) &&
           a.segment_count == b.segment_count;
}

void MltPrerenderCoverage::set_plan(PrerenderPlan plan) {
    plan_ = std::move(plan);
    ready_.clear();
}

bool MltPrerenderCoverage::mark_ready(const PrerenderPlan& plan, std::size_t index,
                                      std::vector<mlt_engine::MltFrameCacheKey> keys) {
    if (!plan_ || !(*plan_ == plan) || index >= plan_->segment_count) return false;
    ready_[index] = std::move(keys);
    return true;
}

void MltPrerenderCoverage::clear() {
    plan_.reset();
    ready_.clear();
}

}  // namespace tavik::state::app
