#include "row_slices.hpp"

#include <framework/mlt.h>

#include <atomic>

namespace tavik::module {

namespace {

struct SliceJob {
    int height;
    int (*render)(void*, int, int);
    void* cookie;
    std::atomic<int> failed{0};
};

int run_slice(int, int index, int jobs, void* cookie) {
    auto* job = static_cast<SliceJob*>(cookie);
    int first = 0;
    const int count = mlt_slices_size_slice(jobs, index, job->height, &first);
    if (count > 0 && job->render(job->cookie, first, count) != 0) {
        job->failed.store(1, std::memory_order_relaxed);
    }
    return 0;
}

} // namespace

int run_row_slices_erased(int height, int (*render)(void*, int, int), void* cookie) {
    SliceJob job{height, render, cookie};
    mlt_slices_run_normal(0, run_slice, &job);
    return job.failed.load() != 0 ? 1 : 0;
}

void run_sliced_pass(int count, void (*pass)(void*, int, int), void* job) {
    struct Adapter {
        void (*pass)(void*, int, int);
        void* job;
    } adapter{pass, job};
    run_row_slices_erased(
        count,
        [](void* cookie, int first, int n) {
            const auto* a = static_cast<const Adapter*>(cookie);
            a->pass(a->job, first, n);
            return 0;
        },
        &adapter);
}

} // namespace tavik::module
