#include "filter_frame.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tavik::module {

double monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double thread_cpu_ms() {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
        return -1.0;
    }
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void init_image_trace_property(mlt_filter filter) {
    const char* value = std::getenv("TAVIK_SCRUB_DIAG");
    const int on = (value != nullptr && std::strcmp(value, "1") == 0) ? 1 : 0;
    mlt_properties_set_int(MLT_FILTER_PROPERTIES(filter), "_tavik.image_trace", on);
}

double profile_sample_aspect(mlt_profile profile) {
    if (profile != nullptr && profile->sample_aspect_den != 0) {
        const double value = mlt_profile_sar(profile);
        if (std::isfinite(value) && value > 0.0) {
            return value;
        }
    }
    return 1.0;
}

void init_profile_sar(mlt_filter filter, mlt_profile profile) {
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "_tavik_profile_sar", profile_sample_aspect(profile));
}

double frame_sar(mlt_filter filter, mlt_frame frame) {
    const double aspect = mlt_properties_get_double(MLT_FRAME_PROPERTIES(frame), "aspect_ratio");
    if (std::isfinite(aspect) && aspect > 0.0) {
        return aspect;
    }
    return mlt_properties_get_double(MLT_FILTER_PROPERTIES(filter), "_tavik_profile_sar");
}

int fetch_working_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width,
                        int* height) {
    const int wanted = mlt_working_format_for(static_cast<int>(*format));
    *format = static_cast<mlt_image_format>(wanted);
    const int error = mlt_frame_get_image(frame, image, format, width, height, 1);
    if (error != 0) {
        return error;
    }
    // A producer without a converter may hand back another layout; reading
    // it as the one asked for would run past its buffer.
    if (static_cast<int>(*format) != wanted) {
        return 1;
    }
    if (*image == nullptr || *width <= 0 || *height <= 0 || *width > max_width_for(wanted)) {
        // MLT paints its fall-back picture at the size left here; a refused
        // size must not become the size of that allocation.
        *width = 0;
        *height = 0;
        return 1;
    }
    return 0;
}

bool attach_to_frame(mlt_frame frame, const char* prefix, mlt_filter filter, void* resource,
                     void (*release)(void*)) {
    char key[96];
    std::snprintf(key, sizeof key, "%s.%p", prefix, static_cast<void*>(filter));
    if (mlt_properties_set_data(MLT_FRAME_PROPERTIES(frame), key, resource, 0, release, nullptr) != 0) {
        release(resource);
        return false;
    }
    return true;
}

void close_filter_with_state(mlt_filter filter, void (*free_state)(void*)) {
    if (filter->child != nullptr && free_state != nullptr) {
        free_state(filter->child);
    }
    filter->child = nullptr;
    filter->close = nullptr;
    filter->parent.close = nullptr;
    mlt_service_close(&filter->parent);
}

} // namespace tavik::module

extern "C" {

tavik_image_trace* tavik_image_trace_begin(mlt_frame frame, mlt_service service, const char* label) {
    if (frame == nullptr || service == nullptr ||
        mlt_properties_get_int(MLT_SERVICE_PROPERTIES(service), "_tavik.image_trace") == 0) {
        return nullptr;
    }
    auto* trace = static_cast<tavik_image_trace*>(std::calloc(1, sizeof(tavik_image_trace)));
    if (trace == nullptr) {
        return nullptr;
    }
    trace->label = label;
    trace->position = mlt_frame_get_position(frame);
    char key[80];
    std::snprintf(key, sizeof key, "_tavik.image_trace.%p", static_cast<void*>(trace));
    if (mlt_properties_set_data(MLT_FRAME_PROPERTIES(frame), key, trace, 0, tavik_image_trace_close,
                                nullptr) != 0) {
        std::free(trace);
        return nullptr;
    }
    trace->start_ms = tavik::module::monotonic_ms();
    return trace;
}

void tavik_image_trace_upstream(tavik_image_trace* trace) {
    if (trace != nullptr) {
        trace->upstream_ms = tavik::module::monotonic_ms();
    }
}

int tavik_image_trace_finish(tavik_image_trace* trace, int status) {
    if (trace != nullptr && status == 0) {
        trace->finished_ms = tavik::module::monotonic_ms();
    }
    return status;
}

void tavik_image_trace_close(void* record) {
    auto* trace = static_cast<tavik_image_trace*>(record);
    if (trace == nullptr) {
        return;
    }
    const long long position = trace->position;
    const char* label = trace->label != nullptr ? trace->label : "";
    // A step that did not happen is 0, which breaks the ordering.
    const bool complete = trace->start_ms > 0.0 && trace->start_ms <= trace->upstream_ms &&
                          trace->upstream_ms <= trace->finished_ms;
    if (complete) {
        std::fprintf(stderr,
                     "[tavik_image_trace] service=%s frame=%lld upstream_ms=%.6f self_ms=%.6f "
                     "total_ms=%.6f complete=1\n",
                     label, position, trace->upstream_ms - trace->start_ms,
                     trace->finished_ms - trace->upstream_ms, trace->finished_ms - trace->start_ms);
    } else {
        std::fprintf(stderr, "[tavik_image_trace] service=%s frame=%lld complete=0\n", label, position);
    }
    std::free(trace);
}

} // extern "C"
