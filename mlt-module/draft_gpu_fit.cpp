// The GPU fitting step for hardware frames. No GPU back end here: creation
// answers null and fitting always declines, so hardware frames take the
// transfer-and-scale path.
#include "draft_decoder.hpp"

extern "C" {

tavik_gpu_fit* tavik_gpu_fit_create(void) { return nullptr; }

void tavik_gpu_fit_destroy(tavik_gpu_fit*) {}

int32_t tavik_gpu_fit_frame(tavik_gpu_fit*, void*, void*, int32_t, int32_t, int32_t, int32_t, uint8_t*, int32_t) {
    return -1;
}

} // extern "C"
