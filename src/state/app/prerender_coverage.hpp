#pragma once
// Which five-second segments of the program the cache warming has fully
// rendered into the frame cache, for the warming plan they belong to. Lives
// behind the window's "mlt_prerender_coverage" lock; the functions here run
// under it, taken by their callers.

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "state/app/cache_domain_fwd.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::app {

inline constexpr double PRERENDER_SEGMENT_SECONDS = 5.0;

// The identity of one warming plan: the sequence it warms, the counters it
// was made for, the program's length and its segment count.
struct PrerenderPlan {
    utils::Uuid key;
    std::uint64_t sequence_version = 0;
    std::uint64_t generation = 0;
    double duration = 0.0;  // seconds
    std::size_t segment_count = 0;

    // Durations compare bit for bit.
    friend bool operator==(const PrerenderPlan& a, const PrerenderPlan& b);
};

struct MltPrerenderSegment {
    std::size_t index = 0;
    double start = 0.0;
    double end = 0.0;
    bool stale = false;
    friend bool operator==(const MltPrerenderSegment&, const MltPrerenderSegment&) = default;
};

struct MltPrerenderCoverageSnapshot {
    std::vector<MltPrerenderSegment> segments;  // ascending by index
    std::size_t segment_count = 0;              // 0 without a plan
};

class MltPrerenderCoverage {
public:
    const std::optional<PrerenderPlan>& plan() const { return plan_; }
    // Starts a new plan: the marks of the previous one are dropped.
    void set_plan(PrerenderPlan plan);

    // Records the segment's frame keys when `plan` is this coverage's plan
    // and the index lies inside it; replaces an earlier list for the index.
    // False, and nothing stored, otherwise.
    bool mark_ready(const PrerenderPlan& plan, std::size_t index, std::vector<mlt_engine::MltFrameCacheKey> keys);
    // No plan, no marks.
    void clear();
    const std::map<std::size_t, std::vector<mlt_engine::MltFrameCacheKey>>& ready() const { return ready_; }

    // The ready segments whose frames are all still on disk, stale when the
    // counters moved on since the plan; forgets the others.
    MltPrerenderCoverageSnapshot snapshot(std::uint64_t sequence_version, std::uint64_t generation,
                                          const mlt_engine::frame_cache::MltFrameDisk& disk);

private:
    std::optional<PrerenderPlan> plan_;
    std::map<std::size_t, std::vector<mlt_engine::MltFrameCacheKey>> ready_;
};

inline SharedPrerenderCoverage make_prerender_coverage() {
    return std::make_shared<runtime::BlockingLocked<MltPrerenderCoverage>>("mlt_prerender_coverage");
}


// Reads one window's coverage consistently: repeated until both counters
// are the same before and after.
class MltPrerenderCoverageStatusReader {
public:
    MltPrerenderCoverageStatusReader(SharedMltFrameCache frame_cache, SharedPrerenderCoverage coverage,
                                     SharedCounter generation, SharedCounter sequence_version)
        : frame_cache_(std::move(frame_cache)),
          coverage_(std::move(coverage)),
          generation_(std::move(generation)),
          sequence_version_(std::move(sequence_version)) {}

    MltPrerenderCoverageSnapshot read() const;

private:
    SharedMltFrameCache frame_cache_;
    SharedPrerenderCoverage coverage_;
    SharedCounter generation_;
    SharedCounter sequence_version_;
};

// Reads the frame cache's counters consistently: repeated until the
// generation is the same before and after.
class MltFrameCacheStatusReader {
public:
    MltFrameCacheStatusReader(SharedMltFrameCache frame_cache, SharedCounter generation)
        : frame_cache_(std::move(frame_cache)), generation_(std::move(generation)) {}

    mlt_engine::MltFrameCacheStatus read() const;

private:
    SharedMltFrameCache frame_cache_;
    SharedCounter generation_;
};

}  // namespace tavik::state::app
