/* A stand-in for the module library whose draft decoder lacks only
 * tavik_draft_decoder_skip_all_us. Its decoder fills pictures with one
 * colour and answers the code the test sets. */

#include <stdint.h>
#include <stddef.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static int g_decoder;
static int32_t g_code;
static int g_closed;

EXPORT void fake_module_set_code(int32_t code) { g_code = code; }
EXPORT int fake_module_closed(void) { return g_closed; }

EXPORT void* tavik_draft_decoder_open(const char* path, int32_t timeout_ms) {
    (void)path;
    (void)timeout_ms;
    return &g_decoder;
}
EXPORT void* tavik_draft_decoder_open_playback(const char* path, int32_t timeout_ms) {
    return tavik_draft_decoder_open(path, timeout_ms);
}
EXPORT void tavik_draft_decoder_close(void* decoder) {
    if (decoder != NULL) ++g_closed;
}
EXPORT int32_t tavik_draft_decoder_decode(void* decoder, uint32_t time_ms, int32_t width, int32_t height,
                                          uint8_t* pixels, int32_t stride, int32_t timeout_ms) {
    (void)decoder;
    (void)time_ms;
    (void)timeout_ms;
    for (int32_t row = 0; row < height; ++row) memset(pixels + (size_t)row * (size_t)stride, 0x7f, (size_t)width * 4);
    return g_code;
}
EXPORT int32_t tavik_draft_decoder_seek(void* decoder, uint32_t time_ms, int32_t timeout_ms) {
    (void)decoder;
    (void)time_ms;
    (void)timeout_ms;
    return g_code;
}
EXPORT int32_t tavik_draft_decoder_next_us(void* decoder, int32_t width, int32_t height, uint8_t* pixels,
                                           int32_t stride, int32_t timeout_ms, int64_t* time_us) {
    *time_us = 40000;
    return tavik_draft_decoder_decode(decoder, 0, width, height, pixels, stride, timeout_ms);
}
EXPORT int32_t tavik_draft_decoder_skip_us(void* decoder, int32_t timeout_ms, int64_t* time_us) {
    (void)decoder;
    (void)timeout_ms;
    *time_us = 80000;
    return g_code;
}
