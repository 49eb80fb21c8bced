#include "mlt_engine/playback_slot.hpp"

#include <limits>

namespace tavik::mlt_engine {

PlaybackStartToken PlaybackFrameCacheSlot::issue_start_token() {
    PlaybackStartToken token;
    {
        std::lock_guard lock(token_mutex_);
        if (generation_ < std::numeric_limits<std::uint64_t>::max()) ++generation_;
        latest_ = PlaybackStartToken{generation_, ++counter_};
        token = latest_;
    }
    changed_.notify_all();
    return token;
}

bool PlaybackFrameCacheSlot::is_latest(const PlaybackStartToken& token) const {
    std::lock_guard lock(token_mutex_);
    return token == latest_;
}

std::uint64_t PlaybackFrameCacheSlot::start_generation() const {
    std::lock_guard lock(token_mutex_);
    return generation_;
}

bool PlaybackFrameCacheSlot::with_latest_start_blocking(const PlaybackStartToken& token,
                                                        const std::function<void()>& work) {
    std::lock_guard lock(token_mutex_);
    if (!(token == latest_)) return false;
    work();
    return true;
}

void PlaybackFrameCacheSlot::wait_for_newer_than(std::uint64_t seen) const {
    std::unique_lock lock(token_mutex_);
    changed_.wait(lock, [&] { return counter_ > seen; });
}

runtime::Task<runtime::AsyncMutex::Guard> stop_program_playback_while_start_gated(PlaybackFrameCacheSlot& slot) {
    const PlaybackStartToken token = slot.issue_start_token();
    runtime::AsyncMutex::Guard held = co_await slot.lock_start();
    // No program audio is built yet, so a still-latest token has nothing to
    // stop; the check keeps the order a real stop will need.
    auto stop = [&slot, token] { return slot.with_latest_start_blocking(token, [] {}); };
    (void)co_await runtime::spawn_blocking(std::move(stop));
    co_return held;
}

}  // namespace tavik::mlt_engine
