#include "state/app/cache_domain.hpp"

namespace tavik::state::app {

void CacheDomain::register_playback_render(std::shared_ptr<std::atomic<bool>> cancel, std::uint64_t version) {
    if (!cancel) return;
    std::lock_guard held(playback_render_mutex_);
    if (version < sequence_version()) {
        cancel->store(true, std::memory_order_release);
        return;
    }
    if (playback_render_ && playback_render_->cancel != cancel) {
        playback_render_->cancel->store(true, std::memory_order_release);
    }
    playback_render_ = PlaybackRender{std::move(cancel), version};
}

void CacheDomain::cancel_playback_render_before(std::uint64_t version) {
    std::lock_guard held(playback_render_mutex_);
    if (playback_render_ && playback_render_->version < version) {
        playback_render_->cancel->store(true, std::memory_order_release);
    }
}

}  // namespace tavik::state::app
