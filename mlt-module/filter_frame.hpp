// The frame every video filter of the module is built on: fetching the
// working image, closing private state, and the image-trace diagnostics.
#pragma once

#include "pixel_formats.hpp"

#include <framework/mlt.h>

#include <cstdint>

extern "C" {

struct tavik_image_trace {
    const char* label;
    int32_t position;
    double start_ms;
    double upstream_ms;
    double finished_ms;
};

tavik_image_trace* tavik_image_trace_begin(mlt_frame frame, mlt_service service, const char* label);
void tavik_image_trace_upstream(tavik_image_trace* trace);
int tavik_image_trace_finish(tavik_image_trace* trace, int status);
void tavik_image_trace_close(void* trace);

} // extern "C"

namespace tavik::module {

// Milliseconds on the monotonic clock: seconds * 1000 + nanoseconds / 1e6.
double monotonic_ms();
// CPU time of the calling thread in milliseconds; -1 when the clock fails.
double thread_cpu_ms();

// Sets `_tavik.image_trace` from TAVIK_SCRUB_DIAG ("1" exactly turns it on).
void init_image_trace_property(mlt_filter filter);

// The profile's sample aspect; 1 without a profile or when it is not
// positive and finite.
double profile_sample_aspect(mlt_profile profile);

// Sets `_tavik_profile_sar` to profile_sample_aspect(profile).
void init_profile_sar(mlt_filter filter, mlt_profile profile);

// The frame's sample aspect: its aspect_ratio when positive and finite,
// else the filter's `_tavik_profile_sar`.
double frame_sar(mlt_filter filter, mlt_frame frame);

// Steps 5 and 6 of every filter's get-image: choose the working format from
// the caller's request, write it back, fetch the image below writable, and
// refuse a missing image, a bad size or a width beyond the format's limit.
// Returns 0, the upstream error unchanged, or 1.
int fetch_working_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width,
                        int* height);

// Hands `resource` to the frame as data under "<prefix>.<filter address>",
// released with `release` when the frame goes, so a plan can use it after
// the filter has replaced its own. False, with the resource released, when
// the frame refuses it.
bool attach_to_frame(mlt_frame frame, const char* prefix, mlt_filter filter, void* resource,
                     void (*release)(void*));

// Closes a filter that keeps private state in its child pointer: frees it
// once, then detaches every close callback so closing cannot recurse.
void close_filter_with_state(mlt_filter filter, void (*free_state)(void*));

} // namespace tavik::module
