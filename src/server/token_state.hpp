#pragma once
// The token state every copy of the client shares: the access token and its
// expiry, the refresh token, the refresh backoff and the scheduled
// proactive refresh (the refresh lock, session generation and shutdown
// state sit beside it in the client's shared state).
//
// Lock order: the refresh lock first, then one field lock at a time. Field
// locks are plain locks held for one copy in or out, never across a
// suspension or I/O, so a reader never waits for a refresh in flight;
// the refresh lock is the one lock held across network I/O.
//
// Tokens are secrets: nothing here is ever logged.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "runtime/sync.hpp"

namespace tavik::server {

// Wall-clock time for token expiry and backoff, and the monotonic wait of
// the proactive refresh. Tests inject a manual clock.
class TokenClock {
public:
    virtual ~TokenClock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Calls `wake` once `delay` has passed on a monotonic clock (from any
    // thread). Answers a function that abandons the wait: after it returns,
    // `wake` is not called any more.
    virtual std::function<void()> after(std::chrono::seconds delay, std::function<void()> wake) const = 0;
};

// The system clock and the run time's steady timer.
std::shared_ptr<const TokenClock> system_token_clock();

struct RefreshBackoff {
    std::chrono::system_clock::time_point until;
    std::uint32_t failures = 0;
};

// The scheduled proactive refresh: cancelling it ends the task at its
// sleep without a refresh. Copies share one task.
class ProactiveRefreshHandle {
public:
    ProactiveRefreshHandle();
    void cancel() const;
    bool cancelled() const;

    // For the task itself.
    struct State;
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

struct TokenState {
    explicit TokenState(std::shared_ptr<const TokenClock> clock_in = system_token_clock())
        : clock(std::move(clock_in)), current_clock(clock.get()), clocks_set{clock} {}

    mutable std::shared_mutex access_mutex;
    std::optional<std::string> access_token;  // guarded by access_mutex
    // The access token's known expiry as system-clock ticks since the
    // epoch, kNoExpiry when unknown. One word, so it needs no lock: every
    // call that selects a bearer reads it.
    static constexpr std::chrono::system_clock::rep kNoExpiry =
        std::numeric_limits<std::chrono::system_clock::rep>::min();
    std::atomic<std::chrono::system_clock::rep> token_expiry{kNoExpiry};

    std::optional<std::chrono::system_clock::time_point> expiry() const {
        const auto ticks = token_expiry.load(std::memory_order_acquire);
        if (ticks == kNoExpiry) return std::nullopt;
        return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(ticks));
    }
    void set_expiry(std::optional<std::chrono::system_clock::time_point> expiry) {
        token_expiry.store(expiry ? expiry->time_since_epoch().count() : kNoExpiry, std::memory_order_release);
    }
    mutable std::shared_mutex refresh_mutex;
    std::optional<std::string> refresh_token;  // guarded by refresh_mutex
    // Writes of the refresh-token file, one at a time. A sign-in's save runs
    // in the background, possibly after a later sign-out or a later token:
    // it writes the token held when it runs, and only while a save is still
    // owed, so it never brings back a token the file has already moved past.
    mutable std::mutex persist_mutex;
    bool save_owed = false;  // guarded by persist_mutex

    mutable std::shared_mutex backoff_mutex;
    std::optional<RefreshBackoff> refresh_backoff;  // guarded by backoff_mutex
    mutable std::mutex proactive_mutex;
    std::optional<ProactiveRefreshHandle> proactive_refresh;  // guarded by proactive_mutex

    mutable std::mutex clock_mutex;
    std::shared_ptr<const TokenClock> clock;  // guarded by clock_mutex
    // The same clock, for reading the time without the lock on every
    // bearer selection. Every clock ever set stays in `clocks_set` for the
    // state's lifetime, so the pointer never outlives its clock; clocks are
    // set once or twice, by tests.
    std::atomic<const TokenClock*> current_clock;
    std::vector<std::shared_ptr<const TokenClock>> clocks_set;  // guarded by clock_mutex
};

// The delay the n-th consecutive failed refresh asks for: 0 s, then 1, 2, 4,
// 8, 16 and from the seventh on 30 s.
std::chrono::seconds backoff_delay(std::uint32_t failures);

// How long after a grant of `expires_in` seconds the proactive refresh
// runs: 60 s before expiry, or halfway for lifetimes under 120 s; none for
// a lifetime of 0 or less.
std::optional<std::chrono::seconds> proactive_refresh_delay(std::int64_t expires_in);

}  // namespace tavik::server
