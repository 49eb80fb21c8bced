#include "composite_batch.hpp"
#include "composite_gpu_gl.hpp"
#include "pixel_formats.hpp"

#include "async_pool.hpp"
#include "filter_frame.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// TAVIK_COMPOSITE_TIMING: on when set and not beginning with "0"; a value
// that names a path receives the lines instead of standard error.
struct TimingSwitch {
    bool on = false;
    const char* path = nullptr;
};

const TimingSwitch& timing_switch() {
    static const TimingSwitch value = [] {
        TimingSwitch s;
        const char* v = std::getenv("TAVIK_COMPOSITE_TIMING");
        s.on = v != nullptr && v[0] != '0';
        if (s.on && (std::strchr(v, '/') != nullptr || std::strchr(v, '\\') != nullptr)) {
            s.path = v;
        }
        return s;
    }();
    return value;
}

void timing_line(int layers, double ms, bool gpu) {
    if (!timing_switch().on) {
        return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "tavik.composite batch: %d layers %d native_yuv %d d3d11 %.2f ms (%s)\n",
                  layers, 0, 0, ms, gpu ? "gpu" : "cpu");
    tavik_composite_timing_write(line);
}

struct RowJob {
    async_job job;
    tavik_composite_slice* slice;
    int first_row;
    int rows;
    int status;
};

void run_transform_job(void* data) {
    auto* j = static_cast<RowJob*>(data);
    const tavik_composite_slice& s = *j->slice;
    const size_t offset = static_cast<size_t>(j->first_row) * static_cast<size_t>(s.stride);
    if (s.bytes_per_channel == 2) {
        j->status = tavik_transform_rgba64(reinterpret_cast<uint16_t*>(s.destination + offset),
                                           reinterpret_cast<const uint16_t*>(s.background + offset),
                                           reinterpret_cast<const uint16_t*>(s.layer), s.width, j->rows, s.stride,
                                           s.stride, s.layer_width, s.layer_height, s.layer_stride, j->first_row,
                                           s.height, &s.params);
    } else {
        j->status = tavik_transform_rgba(s.destination + offset, s.background + offset, s.layer, s.width, j->rows,
                                         s.stride, s.stride, s.layer_width, s.layer_height, s.layer_stride,
                                         j->first_row, s.height, &s.params);
    }
}

int render_through(void* data) { return tavik_composite_render_slices(static_cast<tavik_composite_slice*>(data)); }

} // namespace

extern "C" {

int tavik_composite_timing_on(void) { return timing_switch().on ? 1 : 0; }

void tavik_composite_timing_write(const char* line) {
    const TimingSwitch& s = timing_switch();
    if (!s.on) {
        return;
    }
    FILE* out = s.path != nullptr ? std::fopen(s.path, "a") : stderr;
    if (out == nullptr) {
        return;
    }
    std::fputs(line, out);
    if (out != stderr) {
        std::fclose(out);
    }
}

void tavik_composite_release_slice(tavik_composite_slice* slice) {
    if (slice->b_frame != nullptr) {
        mlt_frame_close(slice->b_frame);
        slice->b_frame = nullptr;
    }
    if (slice->owned_layer != nullptr) {
        mlt_pool_release(slice->owned_layer);
        slice->owned_layer = nullptr;
    }
    tavik_mask_parsed_close(&slice->masks);
    slice->params.masks = nullptr;
    slice->params.mask_count = 0;
}

int tavik_composite_materialize(tavik_composite_slice* slice) {
    if (slice->plan == nullptr) {
        return 0;
    }
    if (slice->b_frame == nullptr) {
        return 1;
    }
    // The plan's own callback stands on top of the B frame: asking for the
    // image runs it on the CPU.
    const bool deep = slice->bytes_per_channel == 2;
    auto format = static_cast<mlt_image_format>(deep ? tavik::module::kFormatRgba64 : tavik::module::kFormatRgba);
    const auto requested = format;
    int width = slice->layer_width;
    int height = slice->layer_height;
    uint8_t* image = nullptr;
    const int error = mlt_frame_get_image(slice->b_frame, &image, &format, &width, &height, 1);
    if (error != 0 || image == nullptr || format != requested || width != slice->layer_width ||
        height != slice->layer_height) {
        return error > 1 ? error : 1;
    }
    slice->layer = image;
    slice->layer_stride = width * 4 * (deep ? 2 : 1);
    slice->plan = nullptr;
    return 0;
}

void tavik_composite_release_all(tavik_composite_batch* batch) {
    for (int i = 0; i < batch->count; ++i) {
        tavik_composite_release_slice(&batch->slices[i]);
    }
    batch->count = 0;
}

void tavik_composite_fill_pending(tavik_composite_batch* batch, uint8_t* image) {
    if (batch == nullptr || image == nullptr || batch->pending_background != image) {
        return;
    }
    if (batch->pending_deep != 0) {
        auto* p = reinterpret_cast<uint16_t*>(image);
        const uint16_t alpha = static_cast<uint16_t>(batch->pending_alpha * 257);
        for (int64_t i = 0; i < batch->pending_pixels; ++i) {
            p[4 * i] = 0;
            p[4 * i + 1] = 0;
            p[4 * i + 2] = 0;
            p[4 * i + 3] = alpha;
        }
    } else {
        const uint32_t pixel = batch->pending_alpha == 255 ? 0xff000000u : 0u; // R,G,B,A little-endian
        auto* p = reinterpret_cast<uint32_t*>(image);
        std::fill(p, p + batch->pending_pixels, pixel);
    }
    batch->pending_background = nullptr;
}

int tavik_composite_render_slices(tavik_composite_slice* slice) {
    int first = 0;
    int end = slice->height;
    if (slice->destination == slice->background) {
        int drawn_first = 0;
        int drawn_end = 0;
        tavik_transform_drawn_rows(&slice->params, slice->width, slice->height, &drawn_first, &drawn_end);
        if (drawn_end > drawn_first) {
            first = drawn_first;
            end = drawn_end;
        }
    }
    const int rows = end - first;
    if (rows < 1) {
        return 0;
    }
    const int jobs = std::max(1, std::min(rows, 32));
    RowJob row_jobs[32];
    for (int i = 0; i < jobs; ++i) {
        int start = 0;
        const int count = mlt_slices_size_slice(jobs, i, rows, &start);
        row_jobs[i] = RowJob{{}, slice, first + start, count, 0};
        if (count >= 1) {
            tavik_async_start_pixels(&row_jobs[i].job, run_transform_job, &row_jobs[i]);
        }
    }
    int status = 0;
    for (int i = 0; i < jobs; ++i) {
        if (row_jobs[i].rows >= 1) {
            tavik_async_join(&row_jobs[i].job);
            status |= row_jobs[i].status;
        }
    }
    if (tavik_async_cancelled() != 0) {
        return 1;
    }
    return status != 0 ? 1 : 0;
}

int tavik_composite_run_slices(tavik_composite_slice* slice) {
    if (slice->static_source != 0 && slice->bytes_per_channel == 1 && tavik_async_cancelled() == 0) {
        const tavik_static_transform_request request{slice->destination, slice->background, slice->layer,
                                                     slice->width,       slice->height,     slice->stride,
                                                     slice->layer_width, slice->layer_height, slice->layer_stride,
                                                     &slice->params};
        return tavik_static_transform_apply(&request, render_through, slice);
    }
    return tavik_composite_render_slices(slice);
}

void tavik_composite_batch_layers(const tavik_composite_batch* batch, tavik_composite_gpu_layer* layers) {
    for (int i = 0; i < batch->count; ++i) {
        const tavik_composite_slice& s = batch->slices[i];
        layers[i] = tavik_composite_gpu_layer{s.layer, s.layer_width, s.layer_height, s.layer_stride, s.params,
                                              nullptr, nullptr, nullptr, s.plan, s.bytes_per_channel == 2 ? 1 : 0};
    }
}

int tavik_composite_flush(tavik_composite_batch* batch, void* present, void* capture) {
    if (batch->count == 0) {
        return 0;
    }
    if (tavik_async_cancelled() != 0) {
        tavik_composite_release_all(batch);
        return 1;
    }
    const double start = tavik::module::monotonic_ms();
    tavik_composite_slice& first = batch->slices[0];
    if (batch->pending_background != nullptr && batch->pending_alpha == 0) {
        tavik_composite_fill_pending(batch, batch->pending_background);
    }
    tavik_composite_gpu_layer layers[kTavikCompositeBatchCapacity];
    tavik_composite_batch_layers(batch, layers);
    const bool pending_is_output = batch->pending_background == first.destination;
    int gpu = 1;
    if (present == nullptr && batch->count == 1 && first.bytes_per_channel == 1 && first.plan == nullptr) {
        if (pending_is_output) {
            tavik_composite_fill_pending(batch, first.destination);
        }
        gpu = capture == nullptr
                  ? tavik_composite_gpu_service_rgba(first.destination, first.background, first.layer, first.width,
                                                     first.height, first.stride, first.stride, first.layer_width,
                                                     first.layer_height, first.layer_stride, &first.params)
                  : tavik_composite_gpu_service_rgba_batch_observed(first.destination, first.background, first.width,
                                                                    first.height, first.stride, first.stride, 1,
                                                                    layers, 1, nullptr, capture);
    } else {
        const uint8_t* background = pending_is_output ? nullptr : first.background;
        gpu = tavik_composite_gpu_service_rgba_batch_observed(first.destination, background, first.width,
                                                              first.height, first.stride, first.stride,
                                                              first.bytes_per_channel, layers, batch->count, present,
                                                              capture);
    }
    if (gpu == 0) {
        if (pending_is_output) {
            batch->pending_background = nullptr;
        }
    } else {
        if (pending_is_output) {
            tavik_composite_fill_pending(batch, first.destination);
        }
        for (int i = 0; i < batch->count; ++i) {
            const int materialized = tavik_composite_materialize(&batch->slices[i]);
            if (materialized != 0) {
                tavik_composite_release_all(batch);
                return materialized;
            }
        }
        for (int i = 0; i < batch->count; ++i) {
            // A layer the transform rejects leaves the image as it was.
            tavik_composite_run_slices(&batch->slices[i]);
        }
    }
    timing_line(batch->count, tavik::module::monotonic_ms() - start, gpu == 0);
    tavik_composite_release_all(batch);
    return 0;
}

int tavik_composite_gpu_service_set_disabled(int disabled) { return tavik_gl_set_disabled(disabled); }
int tavik_composite_gpu_service_available(void) { return tavik_gl_available(); }
// Native YUV layers stay off: taking the decoder's planes would convert the
// source by the GPU's integer steps, which differ from the CPU path's own
// conversion, so the same frame would look different on the two paths.
int tavik_composite_gpu_service_native_yuv_available(void) { return 0; }

int tavik_composite_gpu_service_rgba(uint8_t* destination, const uint8_t* background, const uint8_t* layer, int width,
                                     int height, int destination_stride, int background_stride, int layer_width,
                                     int layer_height, int layer_stride, const tavik_transform_params* params) {
    if (params == nullptr) {
        return 1;
    }
    const tavik_composite_gpu_layer one{layer, layer_width, layer_height, layer_stride, *params, nullptr, nullptr,
                                        nullptr, nullptr, 0};
    return tavik_gl_batch(destination, background, width, height, destination_stride, background_stride, &one, 1);
}

int tavik_composite_gpu_service_rgba_batch(uint8_t* destination, const uint8_t* background, int width, int height,
                                           int destination_stride, int background_stride,
                                           const tavik_composite_gpu_layer* layers, int count) {
    return tavik_composite_gpu_service_rgba_batch_observed(destination, background, width, height,
                                                           destination_stride, background_stride, 1, layers, count,
                                                           nullptr, nullptr);
}

int tavik_composite_gpu_service_rgba_batch_present(uint8_t* destination, const uint8_t* background, int width,
                                                   int height, int destination_stride, int background_stride,
                                                   const tavik_composite_gpu_layer* layers, int count,
                                                   void* present) {
    return tavik_composite_gpu_service_rgba_batch_observed(destination, background, width, height,
                                                           destination_stride, background_stride, 1, layers, count,
                                                           present, nullptr);
}

int tavik_composite_gpu_service_rgba_batch_observed(uint8_t* destination, const uint8_t* background, int width,
                                                    int height, int destination_stride, int background_stride,
                                                    int depth, const tavik_composite_gpu_layer* layers, int count,
                                                    void* present, void* capture) {
    return tavik_gl_batch_present(destination, background, width, height, destination_stride, background_stride,
                                  depth, layers, count, present, capture);
}

int tavik_composite_gpu_service_batches(const tavik_transform_params* params, int) {
    return tavik_gl_masks_supported(params);
}

} // extern "C"
