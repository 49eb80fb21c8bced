#include "tavik-mlt/render_qos.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tavik::mlt {

namespace {

// The calling thread's nice value; getpriority answers -1 both as a value
// and as a failure, so errno tells them apart.
std::optional<int> thread_nice(int thread_id) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread_id));
    if (nice == -1 && errno != 0) return std::nullopt;
    return nice;
}

}  // namespace

RenderQosGuard RenderQosGuard::enter_foreground(bool active) {
    RenderQosGuard guard;
    if (!active) return guard;
    const int thread_id = static_cast<int>(gettid());
    const auto previous = thread_nice(thread_id);
    if (!previous) return guard;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id), kInteractiveNice) != 0) return guard;
    guard.previous_nice_ = previous;
    guard.thread_id_ = thread_id;
    return guard;
}

RenderQosGuard::RenderQosGuard(RenderQosGuard&& other) noexcept
    : previous_nice_(std::exchange(other.previous_nice_, std::nullopt)),
      thread_id_(other.thread_id_) {}

RenderQosGuard& RenderQosGuard::operator=(RenderQosGuard&& other) noexcept {
    if (this != &other) {
        release();
        previous_nice_ = std::exchange(other.previous_nice_, std::nullopt);
        thread_id_ = other.thread_id_;
    }
    return *this;
}

RenderQosGuard::~RenderQosGuard() { release(); }

void RenderQosGuard::release() {
    if (!previous_nice_) return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id_), *previous_nice_);
    previous_nice_.reset();
}

}  // namespace tavik::mlt
