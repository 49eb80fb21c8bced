#pragma once
// How the owner of a reranker run or an engine installation ends it from
// another thread. The work runs on a blocking thread, which a dropped task
// cannot interrupt, so the owner's abort handle calls `Stop::stop`: it kills
// the child's process group while the child runs (its pipes then end and
// the blocking work returns) and makes a child not yet started fail at
// once. The work itself still ends and is awaited by its owner.

#include <sys/types.h>

#include <expected>
#include <mutex>
#include <optional>
#include <system_error>

namespace tavik::media_embeddings::worker_process {
class WorkerProcess;
}

namespace tavik::media_embeddings::refinement_stop {

class Stop {
public:
    void stop();
    bool stopped() const;

private:
    friend class Running;
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::optional<pid_t> group_;
};

// Ties a spawned child to a stop (none: nothing to tie). The tie ends
// before the child is reaped, so a stop can never signal a process group id
// the system has handed out again.
class Running {
public:
    Running(Stop* stop, pid_t group);
    ~Running() { end(); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    void end();

private:
    Stop* stop_;
};

// Waits until the child exits (a stop still reaches its group meanwhile,
// since an unreaped leader keeps its group id taken), unties it, reaps it
// and answers its wait status.
std::expected<int, std::error_code> wait(worker_process::WorkerProcess& child, Running& running);

}  // namespace tavik::media_embeddings::refinement_stop
