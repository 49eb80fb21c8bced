#include "preview/monitors/program/playback/worker/timer.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <thread>
#include <utility>

namespace tavik::commands::metal_preview::program::playback::worker {

namespace {

constexpr int kInteractiveNice = -10;

pid_t thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

}  // namespace

HighResolutionTimer::Activity::Activity(Activity&& other) noexcept
    : previous_(other.previous_), active_(std::exchange(other.active_, false)) {}

HighResolutionTimer::Activity::~Activity() {
    if (active_) prctl(PR_SET_TIMERSLACK, previous_, 0, 0, 0);
}

HighResolutionTimer::Activity HighResolutionTimer::hold() {
    const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (previous < 0) return {};
    if (prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) != 0) return {};
    return Activity(static_cast<unsigned long>(previous));
}

unsigned long current_timer_slack_ns() {
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    return slack < 0 ? 0 : static_cast<unsigned long>(slack);
}

bool raise_playback_thread_priority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) return true;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id()), kInteractiveNice) == 0;
}

std::string describe_playback_thread() {
    int policy = 0;
    sched_param param{};
    const int result = pthread_getschedparam(pthread_self(), &policy, &param);
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread_id()));
    std::ostringstream out;
    out << "tick_thread thread=ThreadId(" << std::this_thread::get_id() << ") qos="
        << (policy == SCHED_RR ? "SCHED_RR" : policy == SCHED_FIFO ? "SCHED_FIFO" : "SCHED_OTHER")
        << " relative=" << (policy == SCHED_OTHER ? -nice : param.sched_priority) << " result=" << result;
    return out.str();
}

}  // namespace tavik::commands::metal_preview::program::playback::worker
