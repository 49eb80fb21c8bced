// The module's process-wide job pool: up to 16 workers and a fixed queue of
// 64 jobs. A job always finishes by its join; one that no worker has taken
// runs on the joining thread.
#pragma once

#include <cstdint>

extern "C" {

using tavik_async_fn = void (*)(void*);
using tavik_cancel_swap_fn = void* (*)(void*);

// Belongs to the caller, who must join it before releasing it.
struct async_job {
    tavik_async_fn function;
    void* data;
    int32_t state; // 0 pending, 1 running, 2 done
    void* cancel_scope;
    tavik_cancel_swap_fn scope_swap;
    // The submitter's scheduling policy + 1; 0 leaves the running thread alone.
    uint32_t qos_class;
    int32_t relative_priority;
};

// Queued only when the source-parallel switch is on, else run at the join.
void tavik_async_start(async_job* job, tavik_async_fn function, void* data);
// Queued whenever workers exist (pixel slices).
void tavik_async_start_pixels(async_job* job, tavik_async_fn function, void* data);
// Queued whenever workers exist (chain pulls of the GPU plan).
void tavik_async_start_chain(async_job* job, tavik_async_fn function, void* data);
void tavik_async_join(async_job* job);
int tavik_async_cancelled(void);

// Stops and joins every worker; the next submission builds a new pool.
void tavik_async_stop_workers(void* ignored);
// The pool as it stands: worker count and source-parallel switch.
void tavik_async_pool_state(int* workers, int* source_parallel);

} // extern "C"
