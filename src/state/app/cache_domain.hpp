#pragma once
// A window's handle on the process-wide MLT frame cache, with the counters
// that belong to the window alone: the sequence version and the playback
// render registered against it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/guarded.hpp"
#include "utils/uuid.hpp"

// The cache itself (its disk tier and frame types) is only needed where a
// cache is made or used, not by every file that sees a window's state.
namespace tavik::mlt_engine {
class MltFrameCache;
}

namespace tavik::state::app {

using SharedMltFrameCache = std::shared_ptr<runtime::BlockingLocked<mlt_engine::MltFrameCache>>;

class CacheDomain {
public:
    // A domain around `frame_cache`, shared with every other window, with
    // its own counters starting at 0.
    static CacheDomain new_shared(SharedMltFrameCache frame_cache) {
        return CacheDomain(std::move(frame_cache));
    }
    CacheDomain(const CacheDomain&) = delete;
    CacheDomain& operator=(const CacheDomain&) = delete;

    const SharedMltFrameCache& frame_cache() const { return frame_cache_; }

    // Random (version 4), drawn when the domain is made: the namespace that
    // scopes this domain's non-durable frame keys to one run.
    const utils::Uuid& domain_id() const { return domain_id_; }

    // Frames made under an older generation are no longer found: their keys
    // carry the generation they were made under.
    std::uint64_t generation() const { return generation_->load(std::memory_order_acquire); }
    const std::shared_ptr<std::atomic<std::uint64_t>>& shared_generation() const { return generation_; }
    // Raises the generation and returns the new value.
    std::uint64_t invalidate_mlt_frame_cache() {
        return generation_->fetch_add(1, std::memory_order_acq_rel) + 1;
    }

    std::uint64_t sequence_version() const { return sequence_version_.load(std::memory_order_acquire); }
    // Increments the sequence version and returns the new value.
    std::uint64_t next_sequence_version() { return sequence_version_.fetch_add(1, std::memory_order_acq_rel) + 1; }

    // Registers the playback render started for `version`, which stops when
    // `cancel` is set. A render for a version that is no longer current is
    // cancelled at once; a current one replaces (and cancels) the render
    // registered before it. Compared under the cancellation mutex, so a
    // render registered while the version moves on is cancelled either here
    // or by the bump.
    void register_playback_render(std::shared_ptr<std::atomic<bool>> cancel, std::uint64_t version);
    // Cancels the registered render when it was started for a version below
    // `version`.
    void cancel_playback_render_before(std::uint64_t version);

private:
    explicit CacheDomain(SharedMltFrameCache frame_cache)
        : frame_cache_(std::move(frame_cache)), domain_id_(utils::Uuid::v4()) {}

    struct PlaybackRender {
        std::shared_ptr<std::atomic<bool>> cancel;
        std::uint64_t version = 0;
    };

    SharedMltFrameCache frame_cache_;
    utils::Uuid domain_id_;
    std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::atomic<std::uint64_t> sequence_version_{0};
    std::mutex playback_render_mutex_;
    std::optional<PlaybackRender> playback_render_;  // guarded by playback_render_mutex_
};

}  // namespace tavik::state::app
