// The draft decoder, the media probes and the optional GPU fit step: plain C
// exports that tavik-app binds by name and calls outside MLT.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_draft_decoder;

// Status codes shared by every draft decoder call.
enum : int32_t {
    TAVIK_DRAFT_OK = 0,
    TAVIK_DRAFT_NO_ORIGIN = -2,
    TAVIK_DRAFT_TIMED_OUT = -3,
    TAVIK_DRAFT_INVALID = -4,
    TAVIK_DRAFT_FAILED = -5,
    TAVIK_DRAFT_NO_PICTURE = -6,
};

tavik_draft_decoder* tavik_draft_decoder_open(const char* path, int32_t timeout_ms);
tavik_draft_decoder* tavik_draft_decoder_open_playback(const char* path, int32_t timeout_ms);
void tavik_draft_decoder_close(tavik_draft_decoder* decoder);
int32_t tavik_draft_decoder_decode(tavik_draft_decoder* decoder, uint32_t time_ms, int32_t width, int32_t height,
                                   uint8_t* pixels, int32_t stride, int32_t timeout_ms);
int32_t tavik_draft_decoder_seek(tavik_draft_decoder* decoder, uint32_t time_ms, int32_t timeout_ms);
int32_t tavik_draft_decoder_next_us(tavik_draft_decoder* decoder, int32_t width, int32_t height, uint8_t* pixels,
                                    int32_t stride, int32_t timeout_ms, int64_t* time_us);
int32_t tavik_draft_decoder_skip_us(tavik_draft_decoder* decoder, int32_t timeout_ms, int64_t* time_us);
int32_t tavik_draft_decoder_skip_all_us(tavik_draft_decoder* decoder, int32_t timeout_ms, int64_t* time_us);

struct tavik_gpu_fit;
tavik_gpu_fit* tavik_gpu_fit_create(void);
void tavik_gpu_fit_destroy(tavik_gpu_fit* fit);
int32_t tavik_gpu_fit_frame(tavik_gpu_fit* fit, void* device_ref, void* frame, int32_t width, int32_t height,
                            int32_t bt709, int32_t full_range, uint8_t* destination, int32_t stride);

int32_t tavik_probe_video_has_alpha(const char* path, int32_t timeout_ms);
int32_t tavik_probe_keyframes_ms(const char* path, int32_t timeout_ms, uint32_t* times, int32_t capacity);
int32_t tavik_pixel_format_has_alpha(const char* name);

} // extern "C"

namespace tavik::module {

// The time budget of one call, polled by FFmpeg's interrupt callback: a
// deadline on the monotonic clock and the flag it latches once passed.
struct InputDeadline {
    int64_t deadline_us = 0;
    int32_t timed_out = 0;
};

void start_deadline(InputDeadline& deadline, int32_t timeout_ms);
// FFmpeg's interrupt callback over an InputDeadline.
int input_deadline_passed(void* deadline);

} // namespace tavik::module
