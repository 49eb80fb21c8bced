#pragma once
// Where overlapping playback requests meet. Every request that would change
// what plays draws a start token; each later step re-checks, under the start
// gate, that its token is still the latest before it touches shared state,
// so a newer request always wins. The slot holds at most one prepared
// playback frame cache, remembers which start is committed (the published
// token) and which preparation is still rendering (the preroll in flight).
//
// Lock order: start lock, then start gate, then "playback_frame_cache_slot";
// "preroll_in_flight" is taken alone.
//
// Managed state, registered at start-up.
//
//   auto token = co_await slot.issue_start_token_for_generation(request_generation);
//   if (!token) … superseded …
//   slot.install_if_latest(*token, std::move(cache));   // blocking pool

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "preview/monitors/program/playback/cache/wake_all.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "utils/lock_ext.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::program::playback::cache {

class PlaybackFrameCache;

using StartToken = std::uint64_t;

// What a start asks of a prepared cache before it reuses it.
struct ReuseRequest {
    platform::AppHandle* app = nullptr;
    std::string sequence_id;
    std::uint64_t revision = 0;
    bool effects = false;
    bool pregrade = false;
    std::uint8_t preview_divisor = 1;
    StartToken token = 0;  // the start that adopts the cache
};

struct PrerollMatch {
    bool matches = false;
    StartToken token = 0;
    friend bool operator==(const PrerollMatch&, const PrerollMatch&) = default;
};

// "program playback start was superseded by a newer request"
TavikError superseded_start();

class PlaybackFrameCacheSlot {
    template <typename F>
    using result_of_work = std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, bool, std::invoke_result_t<F>>;

    template <typename F>
    static result_of_work<F> run_work(F&& f) {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            std::forward<F>(f)();
            return true;
        } else {
            return std::forward<F>(f)();
        }
    }

public:
    using StartGuard = runtime::AsyncMutex::Guard;

    PlaybackFrameCacheSlot();
    ~PlaybackFrameCacheSlot();
    PlaybackFrameCacheSlot(const PlaybackFrameCacheSlot&) = delete;
    PlaybackFrameCacheSlot& operator=(const PlaybackFrameCacheSlot&) = delete;

    // --- tokens ---

    // Under the gate: none when `still_current` fails or `generation` is
    // below the latest accepted one; otherwise a fresh latest token (the
    // first is 1), waking every request waiting for the start lock.
    runtime::Task<std::optional<StartToken>> issue_start_token_if_current(std::optional<std::uint64_t> generation,
                                                                          std::function<bool()> still_current);
    runtime::Task<std::optional<StartToken>> issue_start_token_for_generation(std::optional<std::uint64_t> generation);
    // Blocking (tests, start-up, callers off the run time): a token without a
    // request generation.
    StartToken issue_start_token();
    // Gives the future back to the published start when `token` is still
    // the latest.
    runtime::Task<void> withdraw_start(StartToken token);

    StartToken latest_token() const { return latest_.load(std::memory_order_acquire); }
    StartToken published_token() const { return published_.load(std::memory_order_acquire); }
    std::uint64_t latest_request_generation() const { return latest_generation_.load(std::memory_order_acquire); }
    bool is_latest(StartToken token) const { return token != 0 && latest_token() == token; }
    // Swaps the published token; callers hold the gate (work under the
    // latest start, or a commit).
    StartToken exchange_published_token(StartToken token) {
        return published_.exchange(token, std::memory_order_seq_cst);
    }

    // --- the start lock ---

    runtime::Task<StartGuard> lock_start(StartToken token);
    // None once a newer token is issued while waiting. The caller re-checks
    // the token once it holds the guard.
    runtime::Task<std::optional<StartGuard>> lock_start_if_latest(StartToken token);

    // --- the preparation still rendering ---

    void begin_preroll(StartToken token, double position);
    // Clears the preroll only when it is `token`'s, and wakes the waiters
    // in every case.
    void end_preroll(StartToken token);
    // Within half a second of the preroll in flight, and its token.
    PrerollMatch preroll_matching(double position);
    // True once no preroll of `token` is in flight; false at the deadline.
    runtime::Task<bool> wait_preroll(StartToken token, std::chrono::steady_clock::time_point deadline);

    // --- the prepared cache ---

    void install(std::unique_ptr<PlaybackFrameCache> cache);
    // Blocking: keeps the cache only while `token` is the latest; otherwise
    // drops it and answers false.
    bool install_if_latest(StartToken token, std::unique_ptr<PlaybackFrameCache> cache);
    // Takes the cache out (the slot is empty afterwards); answers it, after
    // `adopt_start`, only when it is reusable for the request.
    std::unique_ptr<PlaybackFrameCache> take_reusable(const ReuseRequest& request);
    // The same with the reuse test given (`reusable` runs outside the cache
    // mutex, on the cache already taken out).
    std::unique_ptr<PlaybackFrameCache> take_reusable_if(StartToken token,
                                                         const std::function<bool(const PlaybackFrameCache&)>& reusable);
    // The playback thread's take: the cache leaves the slot only when
    // `matches` holds for it (tested under the cache mutex); otherwise it
    // stays for the start it was prepared for.
    std::unique_ptr<PlaybackFrameCache> take_if(const std::function<bool(const PlaybackFrameCache&)>& matches);
    // Takes whatever cache is held.
    std::unique_ptr<PlaybackFrameCache> take();
    bool has_cache();
    void clear();
    // Drops the cache only when it belongs to `token`.
    void clear_if_start(StartToken token);

    // --- work under the latest start ---

    // Never waits: none when the gate is busy right now or `token` is not
    // the latest; otherwise `f()` under the gate (true for a void `f`).
    template <typename F>
    auto try_map_latest_start(StartToken token, F&& f) -> std::optional<result_of_work<F>> {
        StartGuard gate = start_gate_.try_lock();
        if (!gate.owns_lock() || !is_latest(token)) return std::nullopt;
        return run_work(std::forward<F>(f));
    }

    // Blocking (never from a task): `f()` under the gate when `token` is the
    // latest, otherwise none.
    template <typename F>
    auto with_latest_start_blocking(StartToken token, F&& f) -> std::optional<result_of_work<F>> {
        StartGuard gate = lock_gate_blocking();
        if (!is_latest(token)) return std::nullopt;
        return run_work(std::forward<F>(f));
    }

    // The gate, blocking the calling thread (never from a task). The commits
    // make their decisions under it.
    StartGuard lock_gate_blocking();

    // When `token` is not the published one: drops its cache and gives the
    // future back to the published start.
    runtime::Task<void> cleanup_abandoned_start(StartToken token);

private:
    struct Preroll {
        StartToken token = 0;
        double position = 0;
    };
    struct LockBox;

    // Drops a cache outside the cache mutex: dropping stops its workers.
    std::unique_ptr<PlaybackFrameCache> swap_cache(std::unique_ptr<PlaybackFrameCache> next);

    runtime::AsyncMutex start_gate_;
    runtime::AsyncMutex start_lock_;
    std::atomic<std::uint64_t> counter_{0};
    std::atomic<StartToken> latest_{0};
    std::atomic<StartToken> published_{0};
    std::atomic<std::uint64_t> latest_generation_{0};
    WakeAll start_notification_;

    utils::NamedMutex cache_mutex_{"playback_frame_cache_slot"};
    std::unique_ptr<PlaybackFrameCache> cache_;  // guarded by cache_mutex_

    utils::NamedMutex preroll_mutex_{"preroll_in_flight"};
    std::optional<Preroll> preroll_;  // guarded by preroll_mutex_
    WakeAll preroll_notification_;
};

// Held by a start for its token until the start is committed; dropped while
// armed, it runs `cleanup_abandoned_start` as a detached task.
class StartTokenCleanup {
public:
    StartTokenCleanup(std::shared_ptr<PlaybackFrameCacheSlot> slot, StartToken token);
    StartTokenCleanup(StartTokenCleanup&& other) noexcept;
    StartTokenCleanup& operator=(StartTokenCleanup&&) = delete;
    StartTokenCleanup(const StartTokenCleanup&) = delete;
    ~StartTokenCleanup();
    void disarm() { armed_ = false; }
    StartToken token() const { return token_; }

private:
    std::shared_ptr<PlaybackFrameCacheSlot> slot_;
    StartToken token_ = 0;
    bool armed_ = true;
};

// Whether `token` is still the latest start of the slot `app` manages,
// asked anew at every call. Without a slot no start is the latest one.
std::function<bool()> latest_start_check(platform::AppHandle& app, StartToken token);

// Stops program playback behind a new start token and answers the held
// start lock, which the caller keeps until its release of native playback
// ends. When the token is still the latest once the lock is held, the cache
// is dropped and nothing is published any more. Never fails.
runtime::Task<runtime::AsyncMutex::Guard> stop_program_playback_while_start_gated(PlaybackFrameCacheSlot& slot);

}  // namespace tavik::commands::metal_preview::program::playback::cache
