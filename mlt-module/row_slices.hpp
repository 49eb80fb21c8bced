// Rendering an image's rows in bands on MLT's slice pool.
#pragma once

namespace tavik::module {

// Calls render(first_row, row_count) for disjoint bands covering `height`
// rows on MLT's normal slice pool. Returns 0 when every band returned 0.
template <typename Render>
int run_row_slices(int height, Render& render);

int run_row_slices_erased(int height, int (*render)(void* cookie, int first_row, int row_count), void* cookie);

// The runner shape the kernels with their own passes take: calls
// pass(job, first, n) over disjoint ranges covering 0..count-1 on MLT's
// normal slice pool, and returns when all are done.
void run_sliced_pass(int count, void (*pass)(void* job, int first, int n), void* job);

template <typename Render>
int run_row_slices(int height, Render& render) {
    return run_row_slices_erased(
        height, [](void* cookie, int first, int count) { return (*static_cast<Render*>(cookie))(first, count); },
        &render);
}

} // namespace tavik::module
