#pragma once
// One paint scheduler per monitor: it decides which paint request is the
// latest, which mode the monitor is in, and serialises every paint with
// every change of the monitor's surface.
//
//   auto out = scheduler.submit(std::move(request));     // generation + cancel flag
//   … render outside every lock, giving up once *out.cancel …
//   paint_if_latest(scheduler, out.generation, identity, [&] { return present(frame); });
//
// The paint operations are in "preview/scheduler_paint.hpp"; the values in
// "preview/scheduler_types.hpp".

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "preview/scheduler_mode.hpp"

namespace tavik::preview {

namespace descriptor {
struct FrameDescriptor;
}
struct PaintRequest;
struct SubmitOutcome;
struct ModeTransition;

class PreviewScheduler {
public:
    explicit PreviewScheduler(Monitor monitor);
    ~PreviewScheduler();
    PreviewScheduler(const PreviewScheduler&) = delete;
    PreviewScheduler& operator=(const PreviewScheduler&) = delete;

    Monitor monitor() const { return monitor_; }

    PreviewMode current_mode() const;
    ModeTransition set_mode(PreviewMode mode);
    SubmitOutcome submit(PaintRequest request);
    // Continuous interactive changes (a transform drag): every newer frame
    // may be shown, so earlier motion renders are not cancelled.
    SubmitOutcome submit_motion(PaintRequest request);
    std::optional<descriptor::FrameDescriptor> latest_descriptor() const;

    // Called by the paint operations after a successful paint.
    void mark_painted(std::uint64_t generation, std::uint64_t identity);

    // Cancels whatever renders and lets the next request paint even when it
    // shows what is on the monitor already.
    void invalidate_surface();
    // The same, for a caller already holding `surface_change`.
    void invalidate_surface_locked();
    // Makes paints of the previous playback anchor fail their epoch test.
    std::uint64_t renew_playback_epoch();

    // Read by render threads without a lock (acquire loads) to give up early.
    std::atomic<std::uint64_t> next_generation{0};
    std::atomic<std::uint64_t> latest_generation{0};
    std::atomic<std::uint64_t> mode_epoch{0};
    std::atomic<std::uint64_t> surface_epoch{0};
    std::atomic<std::uint64_t> motion_floor{0};
    std::atomic<std::uint64_t> painted_generation{0};

    // The paint order lock: held for every paint, surface invalidation and
    // mode switch. Taken before the state lock, never after it.
    std::mutex surface_change;

private:
    struct State;

    // Under the state lock; returns the replaced flag, to be raised once the
    // lock is released so a render reacting to it never waits for us.
    std::shared_ptr<std::atomic<bool>> new_generation_locked(std::shared_ptr<std::atomic<bool>>& fresh,
                                                             std::uint64_t& generation);

    std::unique_ptr<State> state_;  // guarded by state_mutex_
    mutable std::mutex state_mutex_;
    const Monitor monitor_;
};

}  // namespace tavik::preview
