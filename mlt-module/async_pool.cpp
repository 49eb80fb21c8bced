#include "async_pool.hpp"

#include <framework/mlt.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kQueueCapacity = 64;
constexpr int kMaxWorkers = 16;

using cancel_version_fn = int (*)();
using cancel_current_fn = void* (*)();
using render_cancelled_fn = int (*)();

struct Cancellation {
    cancel_current_fn current = nullptr;
    tavik_cancel_swap_fn swap = nullptr;
    render_cancelled_fn cancelled = nullptr;
};

std::once_flag cancellation_once;
Cancellation cancellation;

// The changed MLT build may export these; Debian's does not, and then jobs
// run without scope switching.
void resolve_cancellation() {
    std::call_once(cancellation_once, [] {
        auto version = reinterpret_cast<cancel_version_fn>(dlsym(RTLD_DEFAULT, "mlt_tavik_cancel_version"));
        if (version == nullptr || version() != 1) {
            return;
        }
        Cancellation found;
        found.current = reinterpret_cast<cancel_current_fn>(dlsym(RTLD_DEFAULT, "mlt_tavik_cancel_current"));
        found.swap = reinterpret_cast<tavik_cancel_swap_fn>(dlsym(RTLD_DEFAULT, "mlt_tavik_cancel_swap"));
        found.cancelled = reinterpret_cast<render_cancelled_fn>(dlsym(RTLD_DEFAULT, "mlt_tavik_render_cancelled"));
        if (found.current != nullptr && found.swap != nullptr && found.cancelled != nullptr) {
            cancellation = found;
        }
    });
}

struct Pool {
    std::mutex mutex;
    std::condition_variable work_available;
    std::condition_variable job_finished;
    std::array<async_job*, kQueueCapacity> queue{};
    int queued = 0;
    bool initialised = false;
    bool stopping = false;
    bool source_parallel = false;
    int worker_count = 0;
    std::array<std::thread, kMaxWorkers> workers;
};

Pool& pool() {
    static Pool* instance = new Pool; // outlives static destruction; workers may still run
    return *instance;
}

// Scheduling classes a thread may enter and leave again without privileges.
// SCHED_IDLE and raised nice values are one-way for an unprivileged thread,
// so a worker never adopts them.
bool adoptable_policy(int policy) { return policy == SCHED_OTHER || policy == SCHED_BATCH; }

struct SchedulingState {
    int policy = 0;
    sched_param param{};
};

bool read_scheduling(SchedulingState& state) {
    return pthread_getschedparam(pthread_self(), &state.policy, &state.param) == 0;
}

void run_job(async_job* job) {
    SchedulingState previous;
    bool switched = false;
    if (job->qos_class != 0 && read_scheduling(previous) && adoptable_policy(previous.policy)) {
        const int wanted = static_cast<int>(job->qos_class) - 1;
        if (adoptable_policy(wanted) && wanted != previous.policy) {
            sched_param param{};
            param.sched_priority = job->relative_priority;
            switched = pthread_setschedparam(pthread_self(), wanted, &param) == 0;
        }
    }
    void* kept_scope = nullptr;
    if (job->scope_swap != nullptr) {
        kept_scope = job->scope_swap(job->cancel_scope);
    }
    job->function(job->data);
    if (job->scope_swap != nullptr) {
        job->scope_swap(kept_scope);
    }
    if (switched) {
        pthread_setschedparam(pthread_self(), previous.policy, &previous.param);
    }
}

void worker_main(int index) {
    char name[16];
    std::snprintf(name, sizeof name, "tavik-async-%d", index);
    pthread_setname_np(pthread_self(), name);
    Pool& p = pool();
    std::unique_lock lock(p.mutex);
    for (;;) {
        p.work_available.wait(lock, [&] { return p.queued > 0 || p.stopping; });
        if (p.queued == 0) {
            return; // stopping, and the queue is drained
        }
        async_job* job = p.queue[0];
        std::move(p.queue.begin() + 1, p.queue.begin() + p.queued, p.queue.begin());
        --p.queued;
        job->state = 1;
        lock.unlock();
        run_job(job);
        lock.lock();
        job->state = 2;
        p.job_finished.notify_all();
    }
}

int default_thread_count() {
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    if (processors < 3) {
        return 1;
    }
    if (processors <= 17) {
        return static_cast<int>(processors - 1);
    }
    return kMaxWorkers;
}

// Under the pool mutex.
void initialise(Pool& p) {
    p.initialised = true;
    // MLT skips the destructor of a null entry, so hand it the pool itself.
    mlt_factory_register_for_clean_up(&p, tavik_async_stop_workers);
    int threads = default_thread_count();
    p.source_parallel = false;
    const char* configured = std::getenv("TAVIK_ASYNC_THREADS");
    if (configured != nullptr && configured[0] != '\0') {
        threads = std::atoi(configured);
        p.source_parallel = threads > 0;
    }
    const char* source_parallel = std::getenv("TAVIK_SOURCE_PARALLEL");
    if (source_parallel != nullptr && std::strcmp(source_parallel, "0") == 0) {
        p.source_parallel = false;
    } else if (source_parallel != nullptr && std::strcmp(source_parallel, "1") == 0) {
        p.source_parallel = true;
    }
    p.worker_count = 0;
    const int wanted = std::min(threads, kMaxWorkers);
    for (int i = 0; i < wanted; ++i) {
        try {
            p.workers[i] = std::thread(worker_main, i);
        } catch (...) {
            break;
        }
        ++p.worker_count;
    }
}

void start_job(async_job* job, tavik_async_fn function, void* data, bool forced) {
    resolve_cancellation();
    job->function = function;
    job->data = data;
    job->state = 0;
    job->qos_class = 0;
    job->relative_priority = 0;
    SchedulingState submitter;
    if (read_scheduling(submitter)) {
        job->qos_class = static_cast<uint32_t>(submitter.policy) + 1;
        job->relative_priority = submitter.param.sched_priority;
    }
    job->cancel_scope = cancellation.current != nullptr ? cancellation.current() : nullptr;
    job->scope_swap = cancellation.swap;

    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    if (!p.initialised) {
        initialise(p);
    }
    if (!p.stopping && (forced || p.source_parallel) && p.worker_count > 0 && p.queued < kQueueCapacity) {
        p.queue[p.queued++] = job;
        p.work_available.notify_one();
    }
}

} // namespace

extern "C" {

void tavik_async_start(async_job* job, tavik_async_fn function, void* data) {
    start_job(job, function, data, false);
}

void tavik_async_start_pixels(async_job* job, tavik_async_fn function, void* data) {
    start_job(job, function, data, true);
}

void tavik_async_start_chain(async_job* job, tavik_async_fn function, void* data) {
    start_job(job, function, data, true);
}

void tavik_async_join(async_job* job) {
    Pool& p = pool();
    std::unique_lock lock(p.mutex);
    if (job->state == 0) {
        auto end = p.queue.begin() + p.queued;
        auto found = std::find(p.queue.begin(), end, job);
        if (found != end) {
            std::move(found + 1, end, found);
            --p.queued;
        }
        job->state = 1;
        lock.unlock();
        run_job(job);
        lock.lock();
        job->state = 2;
        p.job_finished.notify_all();
        return;
    }
    p.job_finished.wait(lock, [&] { return job->state == 2; });
}

int tavik_async_cancelled(void) {
    resolve_cancellation();
    return cancellation.cancelled != nullptr ? cancellation.cancelled() : 0;
}

void tavik_async_stop_workers(void*) {
    Pool& p = pool();
    {
        std::lock_guard lock(p.mutex);
        p.stopping = true;
        p.work_available.notify_all();
    }
    for (int i = 0; i < p.worker_count; ++i) {
        if (p.workers[i].joinable()) {
            p.workers[i].join();
        }
    }
    std::lock_guard lock(p.mutex);
    p.worker_count = 0;
    p.queued = 0;
    p.initialised = false;
    p.stopping = false;
}

void tavik_async_pool_state(int* workers, int* source_parallel) {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    if (workers != nullptr) {
        *workers = p.worker_count;
    }
    if (source_parallel != nullptr) {
        *source_parallel = p.source_parallel ? 1 : 0;
    }
}

} // extern "C"
