#pragma once
// Program playback starts: each start is issued a token, and only the start
// holding the latest token may go on. A project close issues a fresh token
// (so every start issued before it is stale), then holds the start lock
// while it releases native playback, so no start slips in between.
//
// Managed state; the program audio joins it when playback is built.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::mlt_engine {

struct PlaybackStartToken {
    std::uint64_t generation = 0;
    std::uint64_t id = 0;
    friend bool operator==(const PlaybackStartToken&, const PlaybackStartToken&) = default;
};

class PlaybackFrameCacheSlot {
public:
    // Under the token lock: moves the start generation on (saturating),
    // issues a new latest token and wakes the waiters.
    PlaybackStartToken issue_start_token();
    bool is_latest(const PlaybackStartToken& token) const;
    std::uint64_t start_generation() const;

    // Runs `work` only while `token` is still the latest, under the token
    // lock; false when it was stale and `work` did not run. Blocking.
    bool with_latest_start_blocking(const PlaybackStartToken& token, const std::function<void()>& work);

    // Waits until a token newer than `seen` is issued. Blocking.
    void wait_for_newer_than(std::uint64_t seen) const;

    // The start lock, held by a start from its token check to its first
    // frame, and by a close through its release of native playback.
    runtime::Task<runtime::AsyncMutex::Guard> lock_start() { return start_lock_.lock(); }

private:
    mutable std::mutex token_mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t generation_ = 0;  // guarded by token_mutex_
    std::uint64_t counter_ = 0;     // guarded by token_mutex_
    PlaybackStartToken latest_{};   // guarded by token_mutex_
    runtime::AsyncMutex start_lock_;
};

// Stops program playback behind a new start token and answers the held
// start lock, which the caller keeps until its release of native playback
// ends. The program audio is stopped on the blocking pool only when the
// token is still the latest then. Never fails: failures are logged.
runtime::Task<runtime::AsyncMutex::Guard> stop_program_playback_while_start_gated(PlaybackFrameCacheSlot& slot);

}  // namespace tavik::mlt_engine
