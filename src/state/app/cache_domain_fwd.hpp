#pragma once
// The shared pieces of a window's cache domain, by name only.

#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/guarded.hpp"

namespace tavik::mlt_engine {
class MltFrameCache;
using PlaybackStartToken = std::uint64_t;  // the start tokens of the playback slot
class MltFrameCacheKey;
}  // namespace tavik::mlt_engine

namespace tavik::mlt_engine::frame_cache {
class DurableSnapshot;
class MltFrameDisk;
}  // namespace tavik::mlt_engine::frame_cache

namespace tavik::state::app {

class MltPrerenderCoverage;

using SharedMltFrameCache = std::shared_ptr<runtime::BlockingLocked<mlt_engine::MltFrameCache>>;
using SharedPrerenderCoverage = std::shared_ptr<runtime::BlockingLocked<MltPrerenderCoverage>>;
using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
using SharedDurableSnapshot = std::shared_ptr<const mlt_engine::frame_cache::DurableSnapshot>;

}  // namespace tavik::state::app
