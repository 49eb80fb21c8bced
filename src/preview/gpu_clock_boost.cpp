#include "preview/gpu_clock_boost.hpp"

#include <algorithm>

namespace tavik::preview {

void GpuClockBoost::touch(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    until_ = std::max(until_, now + kLinger);
}

void GpuClockBoost::set_interactive(std::size_t monitor, bool interactive, Clock::time_point now) {
    if (monitor >= kMonitors) return;
    std::lock_guard lock(mutex_);
    const bool was = interactive_[monitor];
    interactive_[monitor] = interactive;
    if (was && !interactive) until_ = std::max(until_, now + kLinger);
}

bool GpuClockBoost::interactive(std::size_t monitor) const {
    if (monitor >= kMonitors) return false;
    std::lock_guard lock(mutex_);
    return interactive_[monitor];
}

bool GpuClockBoost::boosted(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(interactive_, [](bool on) { return on; }) || now < until_;
}

GpuClockBoost& gpu_clock_boost() {
    static GpuClockBoost boost;
    return boost;
}

}  // namespace tavik::preview
