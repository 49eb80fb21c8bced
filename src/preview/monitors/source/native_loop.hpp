#pragma once
// The Source monitor's playback thread and its shared state. While a media
// item plays in the Source monitor, one native thread ("tavik-source-
// playback"; the kernel keeps its first 15 bytes, "tavik-source-pl") pulls
// the renderer's playback state, presents each new frame, restarts at the
// loop start when a loop range is set, and keeps the status the page polls.
// After 240 consecutive failed ticks it hands playback back to the page.
//
//   auto& loop = source_playback();
//   loop.ensure_thread(app);          // starts the thread once
//   loop.begin("/m/a.mov", 2.0);      // a new session (generation)
//   loop.status();                    // position, frames presented, …
//   loop.end();                       // no frame of the session after this returns
//
// Lock order: control before status; the loop-range lock is taken alone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mlt_engine/session/source_session.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::source {

inline constexpr std::string_view kSourcePlaybackThread = "tavik-source-playback";
// The pacing of a tick when the renderer names no due time.
inline constexpr std::chrono::milliseconds kSourceTickPeriod{8};
// Consecutive failed ticks after which the page takes over.
inline constexpr std::uint32_t kSourceHandBackFailures = 240;
// Failure warnings repeat every this many failures.
inline constexpr std::uint32_t kSourceWarnEvery = 60;

using SourcePull = mlt_engine::session::MltSourcePlaybackPull;
using SourceAudioLevels = mlt::timeline::audio_meter::AudioLevels;

// What the loop needs of the renderer; every failure is a text.
class SourcePlaybackDriver {
public:
    virtual ~SourcePlaybackDriver() = default;
    virtual std::expected<SourcePull, std::string> pull(const std::string& media_path) = 0;
    virtual std::expected<void, std::string> present(const mlt::timeline::BgraFrame& frame) = 0;
    virtual std::expected<void, std::string> restart(const std::string& media_path, double seconds) = 0;
};

struct SourcePlaybackStatus {
    double position = 0;
    bool at_end = false;
    std::uint64_t frames_presented = 0;
    bool native_active = false;
    double worst_gap_ms = 0;
    std::uint32_t gaps_over_100ms = 0;
    std::optional<SourceAudioLevels> audio_levels;
};

// The session the thread serves: current while the control record holds
// the same generation and the same path.
struct SourcePlay {
    std::string media_path;
    std::uint64_t generation = 0;
};

struct SourceLoopRange {
    bool enabled = false;
    double start = 0;
    double end = 0;
};

class SourcePlaybackLoop : public std::enable_shared_from_this<SourcePlaybackLoop> {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using DriverFactory = std::function<std::unique_ptr<SourcePlaybackDriver>()>;

    // Starts the thread with the application's driver unless it runs;
    // true when it runs after the call.
    bool ensure_thread(platform::AppHandle* app);
    // The same with a driver of the caller's (tests).
    bool ensure_thread_with(DriverFactory make_driver);

    void begin(std::string media_path, double seconds);
    void end();
    // Enabled only with both bounds and start < end; stored either way.
    void set_loop_range(bool start_present, bool end_present, double start, double end);
    // Never none here (C++ locks cannot be poisoned); kept optional for
    // callers that answer that case.
    std::optional<SourcePlaybackStatus> status() const;

    bool thread_running() const { return thread_running_.load(std::memory_order_acquire); }
    // Ends a waiting thread instead of giving it the next play (tests; the
    // application's loop is never closed).
    void close();

    // The thread's own steps, public for the loop's tests.
    std::optional<SourcePlay> wait_for_play();
    // Counts one failed tick; true when the session is handed back.
    bool tick_failed(const SourcePlay& play, std::uint32_t& failures, const std::string& text);
    void run(SourcePlaybackDriver& driver);

private:
    bool current_locked(const SourcePlay& play) const;
    // Under the control lock.
    void mark_inactive_locked();
    void run_session(SourcePlaybackDriver& driver, const SourcePlay& play);
    SourceLoopRange loop_range() const;

    struct Control {
        std::optional<std::string> media_path;
        std::uint64_t generation = 0;
        bool closed = false;
    };
    struct Status {
        std::optional<SourceAudioLevels> audio_levels;
        double anchor_position = 0;
        double duration = 0;
        std::optional<Instant> anchor_time;
        double position = 0;
        std::uint64_t frames_presented = 0;
        double worst_gap_ms = 0;
        std::uint32_t gaps_over_100ms = 0;
        bool at_end = false;
        bool native_active = false;
    };

    mutable std::mutex control_mutex_;
    Control control_;  // guarded by control_mutex_
    std::condition_variable wake_;
    // The newest session; end and close bump it before they take the lock,
    // so a session whose number is behind it stops at its next check.
    std::atomic<std::uint64_t> generations_{0};
    mutable std::mutex status_mutex_;
    Status status_;  // guarded by status_mutex_
    mutable std::mutex loop_mutex_;
    SourceLoopRange loop_;  // guarded by loop_mutex_
    std::atomic<bool> thread_running_{false};
};

// The process's one loop (created on first use, never destroyed).
SourcePlaybackLoop& source_playback();

}  // namespace tavik::commands::metal_preview::source
