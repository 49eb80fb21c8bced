#include "sharpen_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

struct tavik_sharpen_context {
    tavik_sharpen_worker* head = nullptr;
    tavik_sharpen_runner runner = nullptr;
};

namespace tavik::module {

int sharpen_amount_q16(double amount) {
    return static_cast<int>(static_cast<float>(amount) * 65536.0f);
}

double sharpen_clamp_amount(double amount) {
    if (std::isnan(amount)) {
        return 0.0;
    }
    return std::clamp(amount, 0.0, 5.0);
}

} // namespace tavik::module

namespace {

struct PassJob {
    const uint16_t* plane;
    int32_t* row_sums;
    int width;
    int height;
    int amount_q16;
    int max_value;
    uint16_t* destination;
    ptrdiff_t destination_pitch;
    ptrdiff_t destination_step;
};

void horizontal_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const PassJob*>(cookie);
    const int w = job->width;
    for (int y = first; y < first + count; ++y) {
        const uint16_t* p = job->plane + static_cast<ptrdiff_t>(y) * w;
        int32_t* out = job->row_sums + static_cast<ptrdiff_t>(y) * w;
        auto at = [&](int x) { return static_cast<int32_t>(p[std::clamp(x, 0, w - 1)]); };
        for (int x = 0; x < w; ++x) {
            out[x] = at(x - 2) + 4 * at(x - 1) + 6 * at(x) + 4 * at(x + 1) + at(x + 2);
        }
    }
}

void vertical_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const PassJob*>(cookie);
    const int w = job->width;
    const int h = job->height;
    for (int y = first; y < first + count; ++y) {
        const int32_t* r[5];
        for (int k = 0; k < 5; ++k) {
            r[k] = job->row_sums + static_cast<ptrdiff_t>(std::clamp(y + k - 2, 0, h - 1)) * w;
        }
        const uint16_t* p = job->plane + static_cast<ptrdiff_t>(y) * w;
        uint16_t* out = job->destination + y * job->destination_pitch;
        for (int x = 0; x < w; ++x) {
            const int64_t sum = static_cast<int64_t>(r[0][x]) + 4 * r[1][x] + 6 * r[2][x] + 4 * r[3][x] + r[4][x];
            const int64_t blur = (sum + 128) / 256;
            const int64_t value = p[x];
            const int64_t sharpened = value + ((static_cast<int64_t>(job->amount_q16) * (value - blur)) >> 16);
            out[x * job->destination_step] = static_cast<uint16_t>(std::clamp<int64_t>(sharpened, 0, job->max_value));
        }
    }
}

void run_rows(const tavik_sharpen_worker* worker, int count, void (*pass)(void*, int, int), void* job);

void run_pass(const tavik_sharpen_worker* worker, void (*pass)(void*, int, int), PassJob* job) {
    run_rows(worker, job->height, pass, job);
}

// Makes room for `pixels` pixels; a failed growth keeps the old buffers.
bool reserve(tavik_sharpen_worker* worker, uint64_t pixels) {
    if (worker->capacity >= pixels && worker->plane != nullptr) {
        return true;
    }
    if (pixels > std::numeric_limits<size_t>::max() / sizeof(int32_t)) {
        return false;
    }
    auto* plane = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(pixels) * sizeof(uint16_t)));
    auto* sums = static_cast<int32_t*>(std::malloc(static_cast<size_t>(pixels) * sizeof(int32_t)));
    if (plane == nullptr || sums == nullptr) {
        std::free(plane);
        std::free(sums);
        return false;
    }
    std::free(worker->plane);
    std::free(worker->row_sums);
    worker->plane = plane;
    worker->row_sums = sums;
    worker->capacity = pixels;
    return true;
}

bool amount_valid(double amount) { return amount >= 0.0 && amount <= 5.0; }

// Validation shared by every worker; `bytes_per_pixel` sets the stride rule.
bool arguments_valid(const tavik_sharpen_worker* worker, const void* pixels, int width, int height, int stride,
                     int64_t width_limit, int bytes_per_pixel, bool even_stride, double amount) {
    return worker != nullptr && pixels != nullptr && width >= 1 && width < width_limit && height >= 1 &&
           static_cast<int64_t>(stride) >= static_cast<int64_t>(width) * bytes_per_pixel &&
           (!even_stride || stride % 2 == 0) && amount_valid(amount);
}

// Sharpens the worker's plane copy into `destination`.
void sharpen_plane(tavik_sharpen_worker* worker, int width, int height, int amount_q16, int max_value,
                   uint16_t* destination, ptrdiff_t pitch, ptrdiff_t step) {
    PassJob job{worker->plane, worker->row_sums, width, height, amount_q16, max_value, destination, pitch, step};
    run_pass(worker, horizontal_rows, &job);
    run_pass(worker, vertical_rows, &job);
}

uint64_t pixel_count(int width, int height) { return static_cast<uint64_t>(width) * static_cast<uint64_t>(height); }

int64_t luma_of(const tavik_sharpen_luma_weights_t& w, const uint16_t* px) {
    return ((static_cast<int64_t>(w.weight_r) * px[0] + static_cast<int64_t>(w.weight_g) * px[1] +
             static_cast<int64_t>(w.weight_b) * px[2] + (int64_t{1} << 23)) >>
            24) +
           64;
}

// Row passes of the luma worker: deriving the luma plane from RGB, and
// moving RGB by the luma change once the plane is sharpened.
struct LumaJob {
    uint16_t* pixels;
    ptrdiff_t pitch;
    uint16_t* luma;
    int width;
    int height;
    tavik_sharpen_luma_weights_t weights;
};

void fill_luma_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const LumaJob*>(cookie);
    for (int y = first; y < first + count; ++y) {
        const uint16_t* row = job->pixels + y * job->pitch;
        uint16_t* out = job->luma + static_cast<ptrdiff_t>(y) * job->width;
        for (int x = 0; x < job->width; ++x) {
            out[x] = static_cast<uint16_t>(luma_of(job->weights, row + 4 * x));
        }
    }
}

void apply_luma_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const LumaJob*>(cookie);
    for (int y = first; y < first + count; ++y) {
        uint16_t* row = job->pixels + y * job->pitch;
        const uint16_t* sharpened = job->luma + static_cast<ptrdiff_t>(y) * job->width;
        for (int x = 0; x < job->width; ++x) {
            uint16_t* px = row + 4 * x;
            const int64_t delta = sharpened[x] - luma_of(job->weights, px);
            const int64_t magnitude = (std::llabs(delta) * 131070 + 876) / 1752;
            const int64_t step = delta < 0 ? -magnitude : magnitude;
            for (int c = 0; c < 3; ++c) {
                px[c] = static_cast<uint16_t>(std::clamp<int64_t>(px[c] + step, 0, 65535));
            }
        }
    }
}

void run_rows(const tavik_sharpen_worker* worker, int count, void (*pass)(void*, int, int), void* job) {
    if (worker->runner != nullptr) {
        worker->runner(count, pass, job);
    } else {
        pass(job, 0, count);
    }
}

} // namespace

extern "C" {

tavik_sharpen_context* tavik_sharpen_context_new() { return new (std::nothrow) tavik_sharpen_context{}; }

void tavik_sharpen_context_free(tavik_sharpen_context* context) {
    if (context == nullptr) {
        return;
    }
    tavik_sharpen_worker* worker = context->head;
    while (worker != nullptr) {
        tavik_sharpen_worker* next = worker->next;
        std::free(worker->plane);
        std::free(worker->row_sums);
        delete worker;
        worker = next;
    }
    delete context;
}

void tavik_sharpen_context_set_runner(tavik_sharpen_context* context, tavik_sharpen_runner runner) {
    if (context != nullptr) {
        context->runner = runner;
    }
}

tavik_sharpen_worker* tavik_sharpen_context_acquire(tavik_sharpen_context* context) {
    if (context == nullptr) {
        return nullptr;
    }
    tavik_sharpen_worker* worker = context->head;
    while (worker != nullptr && worker->in_use != 0) {
        worker = worker->next;
    }
    if (worker == nullptr) {
        worker = new (std::nothrow) tavik_sharpen_worker{};
        if (worker == nullptr) {
            return nullptr;
        }
        worker->next = context->head;
        context->head = worker;
    }
    worker->in_use = 1;
    worker->runner = context->runner;
    return worker;
}

void tavik_sharpen_context_release(tavik_sharpen_worker* worker) {
    if (worker == nullptr) {
        return;
    }
    std::free(worker->plane);
    std::free(worker->row_sums);
    worker->plane = nullptr;
    worker->row_sums = nullptr;
    worker->capacity = 0;
    worker->in_use = 0;
}

uint64_t tavik_sharpen_context_retained_bytes(const tavik_sharpen_context* context) {
    uint64_t total = 0;
    for (const tavik_sharpen_worker* w = context != nullptr ? context->head : nullptr; w != nullptr; w = w->next) {
        if (w->capacity > (std::numeric_limits<uint64_t>::max() - total) / 6) {
            return std::numeric_limits<uint64_t>::max();
        }
        total += w->capacity * 6;
    }
    return total;
}

int tavik_sharpen_worker_yuv444p10(tavik_sharpen_worker* worker, uint16_t* plane, int width, int height, int stride,
                                   double amount) {
    if (!arguments_valid(worker, plane, width, height, stride, int64_t{1} << 30, 2, true, amount)) {
        return 1;
    }
    const int q16 = tavik::module::sharpen_amount_q16(amount);
    if (q16 == 0) {
        return 0;
    }
    const ptrdiff_t pitch = stride / 2;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (plane[y * pitch + x] >= 1024) {
                return 1;
            }
        }
    }
    if (!reserve(worker, pixel_count(width, height))) {
        return 1;
    }
    for (int y = 0; y < height; ++y) {
        std::copy_n(plane + y * pitch, width, worker->plane + static_cast<ptrdiff_t>(y) * width);
    }
    sharpen_plane(worker, width, height, q16, 1023, plane, pitch, 1);
    return 0;
}

int tavik_sharpen_worker_yuyv422(tavik_sharpen_worker* worker, uint8_t* pixels, int width, int height, int stride,
                                 double amount) {
    if (!arguments_valid(worker, pixels, width, height, stride, int64_t{1} << 30, 2, false, amount)) {
        return 1;
    }
    const int q16 = tavik::module::sharpen_amount_q16(amount);
    if (q16 == 0) {
        return 0;
    }
    if (!reserve(worker, pixel_count(width, height))) {
        return 1;
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            worker->plane[static_cast<ptrdiff_t>(y) * width + x] = row[2 * x];
        }
    }
    // The copy is the destination too: every blur tap was summed before the
    // vertical pass writes, and each pixel reads only its own value there.
    sharpen_plane(worker, width, height, q16, 255, worker->plane, width, 1);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            row[2 * x] = static_cast<uint8_t>(worker->plane[static_cast<ptrdiff_t>(y) * width + x]);
        }
    }
    return 0;
}

int tavik_sharpen_worker_rgba64(tavik_sharpen_worker* worker, uint16_t* pixels, int width, int height, int stride,
                                double amount) {
    if (!arguments_valid(worker, pixels, width, height, stride, int64_t{1} << 28, 8, true, amount)) {
        return 1;
    }
    const int q16 = tavik::module::sharpen_amount_q16(amount);
    if (q16 == 0) {
        return 0;
    }
    if (!reserve(worker, pixel_count(width, height))) {
        return 1;
    }
    const ptrdiff_t pitch = stride / 2;
    for (int channel = 0; channel < 3; ++channel) {
        for (int y = 0; y < height; ++y) {
            const uint16_t* row = pixels + y * pitch + channel;
            for (int x = 0; x < width; ++x) {
                worker->plane[static_cast<ptrdiff_t>(y) * width + x] = row[4 * x];
            }
        }
        sharpen_plane(worker, width, height, q16, 65535, pixels + channel, pitch, 4);
    }
    return 0;
}

int tavik_sharpen_worker_rgba64_luma(tavik_sharpen_worker* worker, uint16_t* pixels, int width, int height,
                                     int stride, int colorspace, double amount) {
    if (!arguments_valid(worker, pixels, width, height, stride, int64_t{1} << 28, 8, true, amount)) {
        return 1;
    }
    if (tavik::module::sharpen_amount_q16(amount) == 0) {
        return 0;
    }
    tavik_sharpen_luma_weights_t weights;
    tavik_sharpen_luma_weights(colorspace, &weights);
    const uint64_t count = pixel_count(width, height);
    if (count > std::numeric_limits<size_t>::max() / sizeof(uint16_t)) {
        return 1;
    }
    auto* luma = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(count) * sizeof(uint16_t)));
    if (luma == nullptr) {
        return 1;
    }
    LumaJob job{pixels, stride / 2, luma, width, height, weights};
    run_rows(worker, height, fill_luma_rows, &job);
    const int status = tavik_sharpen_worker_yuv444p10(worker, luma, width, height, width * 2, amount);
    if (status == 0) {
        run_rows(worker, height, apply_luma_rows, &job);
    }
    std::free(luma);
    return status;
}

void tavik_sharpen_luma_weights(int colorspace, tavik_sharpen_luma_weights_t* out) {
    if (out == nullptr) {
        return;
    }
    double kr = 0.299;
    double kb = 0.114;
    switch (colorspace) {
    case 240:
        kr = 0.212;
        kb = 0.087;
        break;
    case 709:
        kr = 0.2126;
        kb = 0.0722;
        break;
    case 2020:
        kr = 0.2627;
        kb = 0.0593;
        break;
    default:
        break;
    }
    const double scale = 876.0 * 16777216.0 / 65535.0;
    out->weight_r = static_cast<uint32_t>(std::round(scale * kr));
    out->weight_b = static_cast<uint32_t>(std::round(scale * kb));
    out->weight_g = 224259u - out->weight_r - out->weight_b;
}

} // extern "C"
