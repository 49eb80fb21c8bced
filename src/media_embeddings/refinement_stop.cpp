#include "media_embeddings/refinement_stop.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include "media_embeddings/worker_process.hpp"

namespace tavik::media_embeddings::refinement_stop {

void Stop::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (group_) ::kill(-*group_, SIGKILL);
}

bool Stop::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

Running::Running(Stop* stop, pid_t group) : stop_(stop) {
    if (!stop_) return;
    std::lock_guard lock(stop_->mutex_);
    if (stop_->stopped_) {
        ::kill(-group, SIGKILL);
    } else {
        stop_->group_ = group;
    }
}

void Running::end() {
    if (!stop_) return;
    std::lock_guard lock(stop_->mutex_);
    stop_->group_.reset();
    stop_ = nullptr;
}

std::expected<int, std::error_code> wait(worker_process::WorkerProcess& child, Running& running) {
    if (auto pid = child.pid()) {
        for (siginfo_t info{};;) {
            if (::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOWAIT) == 0) break;
            if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
        }
    }
    running.end();
    // The leader has exited: this kills what it left in its group and reaps it.
    auto released = child.release(std::chrono::milliseconds(0));
    if (!released) return std::unexpected(released.error());
    return child.status().value_or(-1);
}

}  // namespace tavik::media_embeddings::refinement_stop
