// tavik.transition: the per-track compositor (kind 100) and the entry of the
// video transitions (every other kind).
#include "async_pool.hpp"
#include "composite_batch.hpp"
#include "composite_pass_through.hpp"
#include "filter_frame.hpp"
#include "gpu_plan.hpp"
#include "service_inits.hpp"
#include "yuv422_from_rgba_bands.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int kCompositorKind = 100;
constexpr const char* kBatchProperty = "tavik.composite.batch";
constexpr int kWalkLimit = 4096;

std::atomic<int> hooks_installed{0};

int transition_get_image(mlt_frame a_frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                         int writable);

bool solid_background_allowed() {
    static const bool allowed = [] {
        const char* v = std::getenv("TAVIK_SOLID_BACKGROUND");
        return v == nullptr || v[0] != '0';
    }();
    return allowed;
}

// Whether a service leaves the A image unchanged at a position.
int passes_image_through(mlt_service service, int position, int track) {
    if (service == nullptr || mlt_service_identify(service) != mlt_service_transition_type ||
        mlt_service_filter_count(service) > 0) {
        return 0;
    }
    mlt_properties p = MLT_SERVICE_PROPERTIES(service);
    if (mlt_properties_get_int(p, "_transition_type") == 2 || mlt_properties_get_int(p, "disable") != 0) {
        return 1;
    }
    const int a_track = mlt_properties_get_int(p, "a_track");
    const int b_track = mlt_properties_get_int(p, "b_track");
    if (track > 0 && track == std::max(a_track, b_track)) {
        return 1;
    }
    if (mlt_properties_get_int(p, "always_active") != 0) {
        return 0;
    }
    const int in = mlt_properties_get_int(p, "in");
    const int out = mlt_properties_get_int(p, "out");
    return (position < in || (out != 0 && position > out)) ? 1 : 0;
}

// Whether this compositor's output reaches `consumer` unchanged: every
// service between them passes the A image through.
int is_final_output(mlt_frame a_frame, mlt_transition transition, mlt_service consumer) {
    if (consumer == nullptr || mlt_service_filter_count(consumer) > 0) {
        return 0;
    }
    mlt_properties tp = MLT_TRANSITION_PROPERTIES(transition);
    const int a_track = mlt_properties_get_int(tp, "a_track");
    const int b_track = mlt_properties_get_int(tp, "b_track");
    const int track = a_track < b_track ? b_track : 0;
    const int position = mlt_frame_get_position(a_frame);
    mlt_service service = mlt_service_consumer(MLT_TRANSITION_SERVICE(transition));
    for (int steps = 0; service != nullptr && steps < kWalkLimit; ++steps) {
        if (service == consumer) {
            return 1;
        }
        if (passes_image_through(service, position, track) == 0) {
            return 0;
        }
        service = mlt_service_consumer(service);
    }
    return 0;
}

// The host's records arrive as addresses in integer frame properties; the
// graphs that carry them are built by the application alone, so the version
// and size words are the whole check.
uint8_t* record_at(mlt_frame a_frame, const char* name) {
    const int64_t address = mlt_properties_get_int64(MLT_FRAME_PROPERTIES(a_frame), name);
    return address == 0 ? nullptr : reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

template <typename T>
T record_field(const uint8_t* record, size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

constexpr size_t kCaptureConsumer = 8;
constexpr size_t kCaptureTimings = 144;
constexpr size_t kPresentConsumer = 16;
constexpr size_t kPresentInUse = 72;

// The frame-capture record, when valid and fed by this compositor.
uint8_t* frame_capture_for(mlt_frame a_frame, mlt_transition transition) {
    uint8_t* record = record_at(a_frame, "consumer.tavik.frame_capture");
    if (record == nullptr || record_field<uint32_t>(record, 0) != 2 || record_field<uint32_t>(record, 4) != 232 ||
        is_final_output(a_frame, transition, record_field<mlt_service>(record, kCaptureConsumer)) == 0) {
        return nullptr;
    }
    return record;
}

// The presentation record, when free and fed by this compositor.
uint8_t* gpu_present_for(mlt_frame a_frame, mlt_transition transition) {
    uint8_t* record = record_at(a_frame, "consumer.tavik.gpu_present");
    if (record == nullptr || record_field<uint32_t>(record, 0) != 2 || record_field<uint32_t>(record, 4) < 96 ||
        record_field<int32_t>(record, kPresentInUse) != 0 ||
        is_final_output(a_frame, transition, record_field<mlt_service>(record, kPresentConsumer)) == 0) {
        return nullptr;
    }
    return record;
}

// The eleven timings of one frame's composite, in milliseconds; -1 where
// unknown.
struct CompositeTiming {
    double slots[11];
    double mark;
    double start_wall;
    double start_cpu;
};

double composite_now_ms() { return tavik::module::monotonic_ms(); }

void composite_timing_start(CompositeTiming* timing) {
    std::fill(std::begin(timing->slots), std::end(timing->slots), -1.0);
    timing->start_wall = composite_now_ms();
    timing->start_cpu = tavik::module::thread_cpu_ms();
    timing->mark = timing->start_wall;
}

double non_negative_or_unknown(double ms) { return std::isfinite(ms) && ms >= 0.0 ? ms : -1.0; }

// The time since the last mark goes into slot index + 1.
void tavik_composite_mark(CompositeTiming* timing, int index) {
    if (timing == nullptr) {
        return;
    }
    const double now = composite_now_ms();
    timing->slots[index + 1] = non_negative_or_unknown(now - timing->mark);
    timing->mark = now;
}

void composite_timing_finish(CompositeTiming* timing, int status, uint8_t* capture) {
    tavik_composite_mark(timing, 4);
    timing->slots[0] = status == 0 ? 1.0 : 0.0;
    timing->slots[6] = non_negative_or_unknown(composite_now_ms() - timing->start_wall);
    const double cpu = tavik::module::thread_cpu_ms();
    timing->slots[7] = timing->start_cpu < 0.0 || cpu < 0.0 ? -1.0 : non_negative_or_unknown(cpu - timing->start_cpu);
    std::memcpy(capture + kCaptureTimings, timing->slots, sizeof timing->slots);
}

// Whether the compositor at the top of the A frame's image stack has kind
// 100; the stack is left as it was.
int top_is_compositor(mlt_frame a_frame) {
    mlt_get_image next = mlt_frame_pop_get_image(a_frame);
    if (next == nullptr) {
        return 0;
    }
    int result = 0;
    if (next == transition_get_image) {
        mlt_frame b_frame = mlt_frame_pop_frame(a_frame);
        void* service = mlt_frame_pop_service(a_frame);
        if (service != nullptr) {
            result = mlt_properties_get_int(MLT_TRANSITION_PROPERTIES(static_cast<mlt_transition>(service)),
                                            "kind") == kCompositorKind
                         ? 1
                         : 0;
        }
        mlt_frame_push_service(a_frame, service);
        mlt_frame_push_frame(a_frame, b_frame);
    }
    mlt_frame_push_get_image(a_frame, next);
    return result;
}

// Whether the next image step of the A frame is another compositor. MLT
// wraps every transition's A frame in its own step (with the transition as
// its service) below the transition's callback: that step is looked through.
int next_is_transform(mlt_frame a_frame, mlt_transition transition) {
    mlt_get_image next = mlt_frame_pop_get_image(a_frame);
    if (next == nullptr) {
        return 0;
    }
    int result = 0;
    if (next == transition_get_image) {
        mlt_frame_push_get_image(a_frame, next);
        return top_is_compositor(a_frame);
    }
    void* service = mlt_frame_pop_service(a_frame);
    if (service == transition) {
        result = top_is_compositor(a_frame);
    }
    mlt_frame_push_service(a_frame, service);
    mlt_frame_push_get_image(a_frame, next);
    return result;
}

// The layer, pulled as a GPU plan of its B frame or as plain pixels.
struct ForegroundFetch {
    async_job job;
    tavik_gpu_pull_request pull;
    int status;
    double submitted;
    double started;
    double finished;
    double cpu;
};

void run_foreground_fetch(void* data) {
    auto* f = static_cast<ForegroundFetch*>(data);
    f->started = composite_now_ms();
    const double cpu_start = tavik::module::thread_cpu_ms();
    f->status = tavik_gpu_plan_pull(&f->pull);
    const double cpu_end = tavik::module::thread_cpu_ms();
    f->cpu = cpu_start < 0.0 || cpu_end < 0.0 ? -1.0 : cpu_end - cpu_start;
    f->finished = composite_now_ms();
}

// Slots 8 to 10: the foreground job's delay, wall time and CPU time.
void tavik_composite_source_times(CompositeTiming* timing, const ForegroundFetch& job) {
    if (timing == nullptr) {
        return;
    }
    timing->slots[8] = non_negative_or_unknown(job.started - job.submitted);
    timing->slots[9] = non_negative_or_unknown(job.finished - job.started);
    timing->slots[10] = non_negative_or_unknown(job.cpu);
}

// The base track is a black or transparent colour: take an image without
// painting it; the batch paints it only if someone needs its pixels.
bool try_solid_background(mlt_frame a_frame, mlt_transition transition, tavik_composite_batch* batch,
                          uint8_t** image, mlt_image_format* format, int* width, int* height) {
    if (!solid_background_allowed() || batch->pending_background != nullptr ||
        *format != static_cast<mlt_image_format>(tavik::module::kFormatRgba)) {
        return false;
    }
    const int position = mlt_frame_get_position(a_frame);
    mlt_service below = mlt_service_producer(MLT_TRANSITION_SERVICE(transition));
    for (int steps = 0; below != nullptr && mlt_service_identify(below) == mlt_service_transition_type; ++steps) {
        if (steps >= kWalkLimit || passes_image_through(below, position, 0) == 0) {
            return false;
        }
        below = mlt_service_producer(below);
    }
    mlt_producer original = mlt_frame_get_original_producer(a_frame);
    if (original == nullptr) {
        return false;
    }
    mlt_producer parent = mlt_producer_cut_parent(original);
    mlt_properties pp = MLT_PRODUCER_PROPERTIES(parent != nullptr ? parent : original);
    const char* service = mlt_properties_get(pp, "mlt_service");
    if (service == nullptr || (std::strcmp(service, "color") != 0 && std::strcmp(service, "colour") != 0) ||
        mlt_properties_get(pp, "mlt_image_format") != nullptr || mlt_properties_get(pp, "resource") == nullptr) {
        return false;
    }
    const mlt_color colour = mlt_properties_get_color(pp, "resource");
    if (colour.r != 0 || colour.g != 0 || colour.b != 0 || (colour.a != 0 && colour.a != 255)) {
        return false;
    }
    int w = *width;
    int h = *height;
    mlt_profile profile = mlt_service_profile(MLT_PRODUCER_SERVICE(parent != nullptr ? parent : original));
    if ((w < 1 || h < 1) && profile != nullptr) {
        w = w < 1 ? profile->width : w;
        h = h < 1 ? profile->height : h;
    }
    if (w < 1 || h < 1 || w > 536870911 / h) {
        return false;
    }
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    auto* buffer = static_cast<uint8_t*>(mlt_pool_alloc(static_cast<int>(pixels * 4)));
    auto* alpha = static_cast<uint8_t*>(mlt_pool_alloc(static_cast<int>(pixels)));
    if (buffer == nullptr || alpha == nullptr) {
        mlt_pool_release(buffer);
        mlt_pool_release(alpha);
        return false;
    }
    std::memset(alpha, colour.a, pixels);
    mlt_frame_set_image(a_frame, buffer, static_cast<int>(pixels * 4), mlt_pool_release);
    mlt_frame_set_alpha(a_frame, alpha, static_cast<int>(pixels), mlt_pool_release);
    mlt_properties ap = MLT_FRAME_PROPERTIES(a_frame);
    mlt_properties_set_int(ap, "format", tavik::module::kFormatRgba);
    mlt_properties_set_int(ap, "width", w);
    mlt_properties_set_int(ap, "height", h);
    mlt_properties_set_int(ap, "meta.media.width", w);
    mlt_properties_set_int(ap, "meta.media.height", h);
    mlt_properties_set_int(ap, "colorspace", 0);
    mlt_properties_set_int(ap, "color_trc", 13);
    mlt_properties_set_int(ap, "color_primaries", 1);
    mlt_properties_set_int(ap, "full_range", 1);
    batch->pending_background = buffer;
    batch->pending_pixels = static_cast<int64_t>(pixels);
    batch->pending_alpha = colour.a;
    batch->pending_deep = 0;
    *image = buffer;
    *width = w;
    *height = h;
    return true;
}

// Builds this compositor's layer into the batch. 0, or an MLT error (1 when
// the error was 0 or 1).
int transform_get_image_impl(mlt_frame a_frame, mlt_frame b_frame, mlt_transition transition, uint8_t** image,
                             mlt_image_format* format, int* width, int* height, tavik_composite_batch* batch,
                             CompositeTiming* timing) {
    if (tavik_async_cancelled() != 0) {
        return 1;
    }
    mlt_properties tp = MLT_TRANSITION_PROPERTIES(transition);
    tavik_image_trace* trace = tavik_image_trace_begin(a_frame, MLT_TRANSITION_SERVICE(transition), "composite_build");
    mlt_properties bp = MLT_FRAME_PROPERTIES(b_frame);
    int source_width = 0;
    int source_height = 0;
    tavik_layer_source_size(tp, bp, &source_width, &source_height);
    if (source_width <= 0 || source_height <= 0) {
        return 1;
    }
    mlt_properties_set_int(bp, "distort", 1);
    const auto working = static_cast<mlt_image_format>(tavik::module::mlt_working_format_for(*format));

    ForegroundFetch fetch{};
    fetch.pull.frame = b_frame;
    fetch.pull.parent = a_frame;
    fetch.pull.transition = MLT_TRANSITION_SERVICE(transition);
    fetch.pull.format = working;
    fetch.pull.width = source_width;
    fetch.pull.height = source_height;
    fetch.submitted = composite_now_ms();
    fetch.started = -1.0;
    fetch.cpu = -1.0;
    tavik_async_start(&fetch.job, run_foreground_fetch, &fetch);
    tavik_composite_mark(timing, 0);
    const double background_start = composite_now_ms();

    mlt_properties ap = MLT_FRAME_PROPERTIES(a_frame);
    void* previous_batch = mlt_properties_get_data(ap, kBatchProperty, nullptr);
    const bool lowest = next_is_transform(a_frame, transition) == 0;
    mlt_properties_set_data(ap, kBatchProperty, lowest ? nullptr : batch, 0, nullptr, nullptr);

    *format = working;
    bool solid = false;
    if (lowest) {
        solid = try_solid_background(a_frame, transition, batch, image, format, width, height);
    }
    if (!solid) {
        const int error = mlt_frame_get_image(a_frame, image, format, width, height, 1);
        mlt_properties_set_data(ap, kBatchProperty, previous_batch, 0, nullptr, nullptr);
        if (error != 0) {
            tavik_async_join(&fetch.job);
            return error;
        }
    } else {
        mlt_properties_set_data(ap, kBatchProperty, previous_batch, 0, nullptr, nullptr);
    }
    tavik_image_trace_upstream(trace);
    tavik_composite_mark(timing, 1);
    const double join_start = composite_now_ms();
    tavik_async_join(&fetch.job);
    const double transform_start = composite_now_ms();
    tavik_composite_mark(timing, 2);
    tavik_composite_source_times(timing, fetch);
    const tavik_gpu_pull_request& pulled = fetch.pull;
    if (fetch.status != 0 || (pulled.image == nullptr && pulled.plan == nullptr) || pulled.width <= 0 ||
        pulled.height <= 0) {
        return fetch.status > 1 ? fetch.status : 1;
    }
    if (*format != static_cast<mlt_image_format>(tavik::module::kFormatRgba) ||
        (pulled.plan == nullptr && pulled.format != static_cast<mlt_image_format>(tavik::module::kFormatRgba)) ||
        *image == nullptr) {
        return 1;
    }
    if (*width < 1 || *height < 1 || *width > tavik::module::kMaxWidthRgba ||
        *height > 2147483647 / (*width * 4) || pulled.width > tavik::module::kMaxWidthRgba ||
        pulled.height > 2147483647 / (pulled.width * 4)) {
        return 1;
    }

    const int position = mlt_transition_get_position(transition, a_frame);
    const int length = mlt_transition_get_length(transition);
    tavik_composite_slice slice{};
    if (tavik_mask_parse_frame(tavik_mask_frame_for_position(transition, position), &slice.masks) != 0) {
        return 1;
    }
    slice.destination = *image;
    slice.background = *image;
    slice.layer = pulled.image;
    slice.plan = pulled.plan;
    slice.width = *width;
    slice.height = *height;
    slice.stride = *width * 4;
    slice.layer_width = pulled.width;
    slice.layer_height = pulled.height;
    slice.layer_stride = pulled.width * 4;
    if (pulled.plan != nullptr) {
        mlt_properties_set_int(ap, "tavik.composite.gpu_plan_layers",
                               mlt_properties_get_int(ap, "tavik.composite.gpu_plan_layers") + 1);
    }
    slice.bytes_per_channel = 1;
    tavik_transform_params& params = slice.params;
    params.source_width = source_width;
    params.source_height = source_height;
    tavik_layer_placement(tp, position, length, &params);
    params.mask_count = slice.masks.count;
    params.masks = slice.masks.masks;
    slice.static_source = mlt_properties_get_int(tp, "b_track") == 1 ? mlt_properties_get_int(tp, "static_source") : 0;
    // The layer's pixels belong to the B frame: keep it while the slice lives.
    mlt_properties_inc_ref(bp);
    slice.b_frame = b_frame;

    if (tavik_composite_gpu_service_batches(&params, 1) != 0) {
        if (batch->count > 0 && (batch->count >= kTavikCompositeBatchCapacity ||
                                 batch->slices[0].destination != slice.destination ||
                                 batch->slices[0].width != slice.width || batch->slices[0].height != slice.height)) {
            const int flushed = tavik_composite_flush(batch, nullptr, nullptr);
            if (flushed != 0) {
                tavik_composite_release_slice(&slice);
                return flushed;
            }
        }
        batch->slices[batch->count++] = slice;
        const int max_layers = mlt_properties_get_int(ap, "tavik.composite.batch.max_layers");
        if (batch->count > max_layers) {
            mlt_properties_set_int(ap, "tavik.composite.batch.max_layers", batch->count);
        }
    } else {
        const int flushed = tavik_composite_flush(batch, nullptr, nullptr);
        if (flushed != 0) {
            tavik_composite_release_slice(&slice);
            return flushed;
        }
        tavik_composite_fill_pending(batch, slice.destination);
        const int materialized = tavik_composite_materialize(&slice);
        if (materialized != 0) {
            tavik_composite_release_slice(&slice);
            return materialized;
        }
        tavik_composite_run_slices(&slice);
        tavik_composite_release_slice(&slice);
    }
    if (tavik_composite_timing_on() != 0) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "tavik.transition timing: background %.2f ms foreground %.2f ms transform %.2f ms fetch work "
                      "%.2f ms (%dx%d <- %dx%d, %s)\n",
                      join_start - background_start, transform_start - join_start,
                      composite_now_ms() - transform_start, fetch.finished - fetch.started, *width, *height,
                      slice.layer_width, slice.layer_height, "rgba");
        tavik_composite_timing_write(line);
    }
    tavik_image_trace_finish(trace, 0);
    return 0;
}

int transition_get_image(mlt_frame a_frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                         int) {
    mlt_frame b_frame = mlt_frame_pop_frame(a_frame);
    auto transition = static_cast<mlt_transition>(mlt_frame_pop_service(a_frame));
    if (b_frame == nullptr || transition == nullptr) {
        return 1;
    }
    const mlt_image_format requested = *format;
    auto* shared =
        static_cast<tavik_composite_batch*>(mlt_properties_get_data(MLT_FRAME_PROPERTIES(a_frame), kBatchProperty, nullptr));
    if (shared == nullptr && tavik_composite_may_pass_through(*format) &&
        frame_capture_for(a_frame, transition) == nullptr && gpu_present_for(a_frame, transition) == nullptr) {
        const int alone = tavik_composite_pass_through(a_frame, b_frame, transition, image, format, width, height);
        if (alone != 0) {
            return alone > 0 ? 0 : 1;
        }
    }
    tavik_composite_batch* batch = shared;
    uint8_t* capture = nullptr;
    CompositeTiming timing_record;
    CompositeTiming* timing = nullptr;
    if (batch == nullptr) {
        capture = frame_capture_for(a_frame, transition);
        if (capture != nullptr) {
            composite_timing_start(&timing_record);
            timing = &timing_record;
        }
        batch = static_cast<tavik_composite_batch*>(std::calloc(1, sizeof(tavik_composite_batch)));
        if (batch == nullptr) {
            return 1;
        }
    }
    int status = transform_get_image_impl(a_frame, b_frame, transition, image, format, width, height, batch, timing);
    tavik_composite_mark(timing, 3);
    if (status != 0) {
        tavik_composite_release_all(batch);
        if (shared == nullptr) {
            std::free(batch);
        }
        if (timing != nullptr) {
            composite_timing_finish(timing, status, capture);
        }
        return status > 1 ? status : 1;
    }
    if (shared != nullptr) {
        return 0;
    }
    tavik_image_trace* trace = tavik_image_trace_begin(a_frame, MLT_TRANSITION_SERVICE(transition), "composite_flush");
    tavik_image_trace_upstream(trace);
    // With no GPU back end the composite service refuses the presentation
    // record, so the composite always lands in the frame's CPU image.
    uint8_t* present = gpu_present_for(a_frame, transition);
    status = tavik_composite_flush(batch, present, capture);
    // A pending base nobody composited over is still the frame's image.
    tavik_composite_fill_pending(batch, *image);
    tavik_image_trace_finish(trace, status);
    std::free(batch);
    if (timing != nullptr) {
        composite_timing_finish(timing, status, capture);
    }
    // The conversion MLT makes of the composite on its way out, done here
    // across the slice pool instead of on this thread alone; when it cannot,
    // MLT converts the whole frame as before.
    if (status == 0 && capture == nullptr && present == nullptr &&
        tavik_yuv422_from_rgba_in_bands_applies(a_frame, *format, requested, *width, *height)) {
        tavik_yuv422_from_rgba_in_bands(a_frame, image, format, requested, *width, *height);
    }
    return status;
}

void close_deferred(void* data) {
    auto* deferred = static_cast<tavik_deferred_composite*>(data);
    if (deferred == nullptr) {
        return;
    }
    if (deferred->batch != nullptr) {
        tavik_composite_release_all(deferred->batch);
        std::free(deferred->batch);
    }
    mlt_pool_release(deferred->wide);
    std::free(deferred);
}

// The CPU fallback of a deferred composite: the layers flushed over the
// image, handed out as 16-bit pixels.
uint16_t* materialize_deferred(void* data) {
    auto* deferred = static_cast<tavik_deferred_composite*>(data);
    if (deferred == nullptr || deferred->image == nullptr) {
        return nullptr;
    }
    if (deferred->batch->count > 0 && tavik_composite_flush(deferred->batch, nullptr, nullptr) != 0) {
        return nullptr;
    }
    tavik_composite_fill_pending(deferred->batch, deferred->image);
    if (deferred->depth == 2) {
        return reinterpret_cast<uint16_t*>(deferred->image);
    }
    if (deferred->wide == nullptr) {
        const int64_t bytes = static_cast<int64_t>(deferred->width) * 8 * deferred->height;
        if (bytes > 2147483647) {
            return nullptr;
        }
        deferred->wide = static_cast<uint16_t*>(mlt_pool_alloc(static_cast<int>(bytes)));
        if (deferred->wide == nullptr) {
            return nullptr;
        }
        const int64_t values = bytes / 2;
        for (int64_t i = 0; i < values; ++i) {
            deferred->wide[i] = tavik::module::widen8(deferred->image[i]);
        }
    }
    return deferred->wide;
}

// The compositor's hook in the GPU plan: builds this compositor's layers
// (and those of the compositors below) into a batch that the plan takes
// as its source instead of flushing it.
int defer_composite(mlt_frame a_frame, int* width, int* height, tavik_gpu_compositor_area* area) {
    mlt_properties ap = MLT_FRAME_PROPERTIES(a_frame);
    auto* deferred = static_cast<tavik_deferred_composite*>(std::calloc(1, sizeof(tavik_deferred_composite)));
    auto* batch = static_cast<tavik_composite_batch*>(std::calloc(1, sizeof(tavik_composite_batch)));
    if (deferred == nullptr || batch == nullptr || mlt_properties_get_data(ap, kBatchProperty, nullptr) != nullptr) {
        std::free(deferred);
        std::free(batch);
        return 1;
    }
    deferred->batch = batch;
    mlt_frame b_frame = mlt_frame_pop_frame(a_frame);
    auto transition = static_cast<mlt_transition>(mlt_frame_pop_service(a_frame));
    uint8_t* image = nullptr;
    auto format = static_cast<mlt_image_format>(tavik::module::kFormatRgba64);
    int w = *width;
    int h = *height;
    if (b_frame == nullptr || transition == nullptr ||
        transform_get_image_impl(a_frame, b_frame, transition, &image, &format, &w, &h, batch, nullptr) != 0 ||
        mlt_properties_set_data(ap, "_tavik.composite.deferred", deferred, 0, close_deferred, nullptr) != 0) {
        close_deferred(deferred);
        return 2;
    }
    deferred->image = image;
    deferred->width = w;
    deferred->height = h;
    deferred->depth = static_cast<int>(format) == tavik::module::kFormatRgba64 ? 2 : 1;
    tavik_composite_batch_layers(batch, deferred->layers);
    tavik_composite_source& source = deferred->source;
    source.layers = deferred->layers;
    source.count = static_cast<uint32_t>(batch->count);
    source.depth = deferred->depth;
    const bool pending = batch->pending_background != nullptr && batch->pending_background == image;
    source.background = pending ? nullptr : image;
    source.transparent = pending && batch->pending_alpha == 0 ? 1 : 0;
    source.background_stride = w * 4 * deferred->depth;
    source.deferred = deferred;
    source.materialize = materialize_deferred;
    area->description[0] = &deferred->source;
    area->source = deferred;
    area->materialize = materialize_deferred;
    *width = w;
    *height = h;
    return 0;
}

mlt_frame transition_process(mlt_transition transition, mlt_frame a_frame, mlt_frame b_frame) {
    mlt_frame_push_service(a_frame, transition);
    mlt_frame_push_frame(a_frame, b_frame);
    const int kind = mlt_properties_get_int(MLT_TRANSITION_PROPERTIES(transition), "kind");
    mlt_frame_push_get_image(a_frame, kind == kCompositorKind ? transition_get_image : tavik_transition_mix_get_image);
    return a_frame;
}

} // namespace

extern "C" {

void* tavik_transition_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_transition transition = mlt_transition_new();
    if (transition == nullptr) {
        return nullptr;
    }
    tavik_composite_gpu_service_available();
    transition->process = transition_process;
    mlt_properties p = MLT_TRANSITION_PROPERTIES(transition);
    mlt_properties_set_int(p, "kind", 2);
    mlt_properties_set_int(p, "_transition_type", 1);
    const char* diag = std::getenv("TAVIK_SCRUB_DIAG");
    mlt_properties_set_int(p, "_tavik.image_trace", diag != nullptr && std::strcmp(diag, "1") == 0 ? 1 : 0);
    mlt_properties_set_double(p, "opacity", 1.0);
    mlt_properties_set_double(p, "output_pixel_aspect_ratio", 1.0);
    mlt_properties_set_int(p, "fit_source", 0);
    mlt_properties_set_int(p, "fit_source_swap", 0);
    mlt_properties_set_int(p, "native_yuv420p709", 0);
    for (const char* name : {"translate_x", "translate_y", "scale_x", "scale_y", "rotation_degrees", "anchor_x",
                             "anchor_y", "crop_x", "crop_y", "crop_width", "crop_height"}) {
        mlt_properties_set_double(p, name, 0.0);
    }
    mlt_properties_set_int(p, "blend_mode", 0);
    mlt_properties_set_int(p, "static_source", 0);
    return transition;
}

int tavik_transition_register(void) {
    const char* defer = std::getenv("TAVIK_COMPOSITE_DEFER");
    if (defer != nullptr && std::strcmp(defer, "0") == 0) {
        return 0;
    }
    const tavik_gpu_compositor compositor{transition_get_image, defer_composite};
    tavik_gpu_plan_set_compositor(&compositor);
    hooks_installed.store(1);
    return 0;
}

int tavik_transition_hooks_installed(void) { return hooks_installed.load(); }

} // extern "C"
