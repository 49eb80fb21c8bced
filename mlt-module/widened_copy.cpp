#include "widened_copy.hpp"

#include "pixel_formats.hpp"
#include "row_slices.hpp"

#include <cstdlib>
#include <limits>

namespace tavik::module {
namespace {

struct WidthJob {
    uint8_t* narrow;
    uint16_t* wide;
    size_t row_samples;
};

int widen_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const WidthJob*>(cookie);
    const size_t begin = static_cast<size_t>(first) * job->row_samples;
    const size_t end = begin + static_cast<size_t>(count) * job->row_samples;
    for (size_t i = begin; i < end; ++i) {
        job->wide[i] = widen8(job->narrow[i]);
    }
    return 0;
}

int narrow_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const WidthJob*>(cookie);
    const size_t begin = static_cast<size_t>(first) * job->row_samples;
    const size_t end = begin + static_cast<size_t>(count) * job->row_samples;
    for (size_t i = begin; i < end; ++i) {
        job->narrow[i] = narrow16(job->wide[i]);
    }
    return 0;
}

} // namespace

int run_on_widened_copy(uint8_t* pixels, int width, int height, int (*kernel)(void*, uint16_t*), void* cookie) {
    if (pixels == nullptr || width < 1 || height < 1) {
        return 1;
    }
    const auto samples = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    if (samples > std::numeric_limits<size_t>::max() / sizeof(uint16_t)) {
        return 1;
    }
    auto* wide = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(samples) * sizeof(uint16_t)));
    if (wide == nullptr) {
        return 1;
    }
    WidthJob job{pixels, wide, static_cast<size_t>(width) * 4};
    run_row_slices_erased(height, widen_rows, &job);
    const int status = kernel(cookie, wide);
    if (status == 0) {
        run_row_slices_erased(height, narrow_rows, &job);
    }
    std::free(wide);
    return status;
}

} // namespace tavik::module
