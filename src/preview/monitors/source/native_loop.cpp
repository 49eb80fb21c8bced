#include "preview/monitors/source/native_loop.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "preview/monitors/source/mlt_path.hpp"
#include "utils/named_thread.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::source {

namespace {

constexpr std::string_view kNativeLoopLogTarget = "tavik_app_lib::commands::metal_preview::source::native_loop";
using Clock = std::chrono::steady_clock;

double seconds_since(SourcePlaybackLoop::Instant then, SourcePlaybackLoop::Instant now) {
    return std::chrono::duration<double>(now - then).count();
}

template <class N>
void saturating_increment(N& n) {
    if (n < std::numeric_limits<N>::max()) ++n;
}

}  // namespace

SourcePlaybackLoop& source_playback() {
    // Held by a pointer that is never freed, so the detached thread's
    // reference stays good through exit.
    static auto* loop = new std::shared_ptr<SourcePlaybackLoop>(std::make_shared<SourcePlaybackLoop>());
    return **loop;
}

bool SourcePlaybackLoop::ensure_thread(platform::AppHandle* app) {
    return ensure_thread_with([app] { return std::make_unique<MltSourceDriver>(app); });
}

bool SourcePlaybackLoop::ensure_thread_with(DriverFactory make_driver) {
    if (thread_running_.exchange(true, std::memory_order_acq_rel)) return true;
    auto self = shared_from_this();
    auto started = mlt_engine::session::spawn_named_thread(
        kSourcePlaybackThread, [self, make_driver = std::move(make_driver)] {
            const std::unique_ptr<SourcePlaybackDriver> driver = make_driver();
            self->run(*driver);
        });
    if (!started) {
        thread_running_.store(false, std::memory_order_release);
        return false;
    }
    started->detach();
    return true;
}

void SourcePlaybackLoop::begin(std::string media_path, double seconds) {
    {
        std::lock_guard control(control_mutex_);
        control_.generation = generations_.fetch_add(1, std::memory_order_acq_rel) + 1;
        control_.media_path = std::move(media_path);
        std::lock_guard status(status_mutex_);
        status_.position = seconds;
        status_.anchor_time.reset();
        status_.at_end = false;
        status_.native_active = true;
        status_.worst_gap_ms = 0;
        status_.gaps_over_100ms = 0;
        status_.audio_levels.reset();
    }
    wake_.notify_one();
}

void SourcePlaybackLoop::end() {
    // The session stops before end waits for the lock: a mutex is not fair,
    // and the loop thread leaving a present could take the lock back and
    // start the session's next frame while end still waits for it.
    generations_.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard control(control_mutex_);
        control_.media_path.reset();
        mark_inactive_locked();
    }
    wake_.notify_one();
}

void SourcePlaybackLoop::close() {
    generations_.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard control(control_mutex_);
        control_.closed = true;
        control_.media_path.reset();
        mark_inactive_locked();
    }
    wake_.notify_all();
}

void SourcePlaybackLoop::mark_inactive_locked() {
    std::lock_guard status(status_mutex_);
    // The position freezes where the clock had brought it.
    if (status_.anchor_time) {
        status_.position = std::min(status_.anchor_position + seconds_since(*status_.anchor_time, Clock::now()),
                                    status_.duration);
        status_.anchor_time.reset();
    }
    status_.native_active = false;
    status_.audio_levels.reset();
}

void SourcePlaybackLoop::set_loop_range(bool start_present, bool end_present, double start, double end) {
    std::lock_guard lock(loop_mutex_);
    loop_.enabled = start_present && end_present && start < end;
    loop_.start = start;
    loop_.end = end;
}

SourceLoopRange SourcePlaybackLoop::loop_range() const {
    std::lock_guard lock(loop_mutex_);
    return loop_;
}

std::optional<SourcePlaybackStatus> SourcePlaybackLoop::status() const {
    SourcePlaybackStatus out;
    {
        std::lock_guard lock(status_mutex_);
        out.position = status_.position;
        if (status_.native_active && status_.anchor_time) {
            out.position = std::min(status_.anchor_position + seconds_since(*status_.anchor_time, Clock::now()),
                                    status_.duration);
        }
        out.at_end = status_.at_end;
        out.frames_presented = status_.frames_presented;
        out.native_active = status_.native_active;
        out.worst_gap_ms = status_.worst_gap_ms;
        out.gaps_over_100ms = status_.gaps_over_100ms;
        out.audio_levels = status_.audio_levels;
    }
    // Released before the loop lock: the two are never held together.
    if (out.native_active) {
        const SourceLoopRange range = loop_range();
        if (range.enabled) out.position = std::min(out.position, range.end);
    }
    return out;
}

bool SourcePlaybackLoop::current_locked(const SourcePlay& play) const {
    return control_.generation == play.generation && generations_.load(std::memory_order_acquire) == play.generation &&
           control_.media_path && *control_.media_path == play.media_path;
}

std::optional<SourcePlay> SourcePlaybackLoop::wait_for_play() {
    std::unique_lock control(control_mutex_);
    wake_.wait(control, [&] { return control_.closed || control_.media_path.has_value(); });
    if (control_.closed) return std::nullopt;
    return SourcePlay{*control_.media_path, control_.generation};
}

bool SourcePlaybackLoop::tick_failed(const SourcePlay& play, std::uint32_t& failures, const std::string& text) {
    const std::uint32_t before = failures;
    saturating_increment(failures);
    if (before == 0 || failures % kSourceWarnEvery == 0) {
        log::warn(kNativeLoopLogTarget, fmt::format("source playback tick failed ({}x): {}", failures, text));
    }
    if (failures < kSourceHandBackFailures) return false;
    log::error(kNativeLoopLogTarget, "source playback handed back to the frontend after repeated failures");
    std::lock_guard control(control_mutex_);
    if (current_locked(play)) {
        control_.media_path.reset();
        mark_inactive_locked();
    }
    return true;
}

void SourcePlaybackLoop::run(SourcePlaybackDriver& driver) {
    for (;;) {
        const std::optional<SourcePlay> play = wait_for_play();
        if (!play) {
            log::debug(kNativeLoopLogTarget, "source playback thread closed");
            thread_running_.store(false, std::memory_order_release);
            return;
        }
        run_session(driver, *play);
    }
}

void SourcePlaybackLoop::run_session(SourcePlaybackDriver& driver, const SourcePlay& play) {
    std::uint32_t failures = 0;
    std::uint32_t present_failures = 0;
    std::optional<Instant> last_present;
    std::optional<Instant> next_due;

    // Sleeps until the renderer's due time, at most one tick period, so a
    // change of session is noticed within a tick.
    const auto pace = [&](Instant tick_start) {
        const Instant now = Clock::now();
        if (next_due) {
            const Instant wake = std::min(*next_due, now + kSourceTickPeriod);
            if (wake > now) std::this_thread::sleep_until(wake);
            next_due.reset();
        } else if (const auto left = kSourceTickPeriod - (now - tick_start); left > Clock::duration::zero()) {
            std::this_thread::sleep_for(left);
        }
    };

    for (;;) {
        const Instant tick_start = Clock::now();
        {
            std::lock_guard control(control_mutex_);
            if (!current_locked(play)) return;
        }
        std::expected<SourcePull, std::string> pulled = driver.pull(play.media_path);
        if (!pulled) {
            if (tick_failed(play, failures, pulled.error())) return;
            pace(tick_start);
            continue;
        }
        failures = 0;
        next_due = pulled->next_deadline;
        double position = pulled->sample.position;
        bool at_end = pulled->sample.ended;

        bool presented = false;
        if (pulled->frame) {
            // Under the control lock: begin and end wait for this present,
            // so no frame of an ended session reaches the monitor later.
            std::lock_guard control(control_mutex_);
            if (!current_locked(play)) return;
            auto shown = driver.present(*pulled->frame);
            if (shown) {
                presented = true;
            } else {
                const std::uint32_t before = present_failures;
                saturating_increment(present_failures);
                if (before == 0 || present_failures % kSourceWarnEvery == 0) {
                    log::warn(kNativeLoopLogTarget,
                              fmt::format("source playback present failed ({}x): {}", present_failures, shown.error()));
                }
            }
        }

        const SourceLoopRange range = loop_range();
        if (range.enabled && (pulled->sample.ended || range.end <= pulled->sample.position)) {
            std::expected<void, std::string> restarted;
            {
                std::lock_guard control(control_mutex_);
                if (!current_locked(play)) return;
                restarted = driver.restart(play.media_path, range.start);
            }
            if (!restarted) {
                if (tick_failed(play, failures, restarted.error())) return;
                pace(tick_start);
                continue;
            }
            at_end = false;
            next_due.reset();
            position = range.start;
        }

        std::optional<double> gap_ms;
        if (presented) {
            const Instant now = Clock::now();
            if (last_present) gap_ms = std::chrono::duration<double, std::milli>(now - *last_present).count();
            last_present = now;
        }

        {
            std::lock_guard control(control_mutex_);
            if (!current_locked(play)) return;
            std::lock_guard status(status_mutex_);
            status_.position = position;
            status_.at_end = at_end;
            // The clock's anchor stands only for the position as pulled; a
            // restart or an end publishes a fixed position.
            if (position == pulled->sample.position && !at_end) {
                status_.anchor_position = pulled->sample.position_seconds;
                status_.duration = pulled->sample.end_seconds;
                status_.anchor_time = pulled->sample.sampled_at;
            } else {
                status_.anchor_time.reset();
            }
            status_.audio_levels = pulled->sample.levels;
            if (presented) saturating_increment(status_.frames_presented);
            if (gap_ms) {
                status_.worst_gap_ms = std::max(status_.worst_gap_ms, *gap_ms);
                if (*gap_ms > 100.0) saturating_increment(status_.gaps_over_100ms);
            }
        }
        // The frame goes back to its pool before the sleep.
        pulled = std::unexpected(std::string());
        pace(tick_start);
    }
}

}  // namespace tavik::commands::metal_preview::source
