#pragma once
// Timer precision and priority for the playback thread. While a run plays,
// the process asks the kernel for the finest timer slack so that the
// loop's short sleeps end on time; the slack it had is restored after.

#include <string>

namespace tavik::commands::metal_preview::program::playback::worker {

class HighResolutionTimer {
public:
    // Ends the request when destroyed.
    class Activity {
    public:
        Activity() = default;
        explicit Activity(unsigned long previous) : previous_(previous), active_(true) {}
        Activity(Activity&& other) noexcept;
        Activity& operator=(Activity&&) = delete;
        Activity(const Activity&) = delete;
        ~Activity();

        bool active() const { return active_; }

    private:
        unsigned long previous_ = 0;
        bool active_ = false;
    };

    // An inactive activity when the kernel refuses.
    static Activity hold();
};

// The calling thread's timer slack in nanoseconds (tests).
unsigned long current_timer_slack_ns();

// Raises the calling thread's scheduling priority as far as it is allowed
// (round-robin real time, else a lower nice value); false when neither
// was permitted.
bool raise_playback_thread_priority();

// "tick_thread thread=ThreadId(…) qos=… relative=… result=…".
std::string describe_playback_thread();

}  // namespace tavik::commands::metal_preview::program::playback::worker
