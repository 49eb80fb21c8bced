// Mirror: one side of a line through the picture's centre reflected onto
// the other; exact copies at right angles, bilinear reflection otherwise.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_mirror_parameters {
    double angle; // degrees, 0..360
};

// Per row, for the GPU path: the columns on the positive side and where
// column 0's reflection would come from.
struct tavik_mirror_row {
    int32_t first;
    int32_t end;
    double origin_x;
    double origin_y;
};

struct tavik_mirror_context;

int tavik_mirror_validate(const tavik_mirror_parameters* block, double aspect);
tavik_mirror_context* tavik_mirror_context_new(void* image, int width, int height, int stride, int is_16bit,
                                               const tavik_mirror_parameters* block, double aspect);
void tavik_mirror_context_free(tavik_mirror_context* context);
uint64_t tavik_mirror_context_retained_bytes(const tavik_mirror_context* context);
int tavik_mirror_process_rows(const tavik_mirror_context* context, void* image, int stride, int first_row,
                              int row_count);
// Strides are in bytes.
int tavik_mirror_rgba(uint8_t* image, int width, int height, int stride, const tavik_mirror_parameters* block,
                      double aspect);
int tavik_mirror_rgba64(uint16_t* image, int width, int height, int stride, const tavik_mirror_parameters* block,
                        double aspect);
// -1 when invalid; the cardinal code 1..4 (0/360, 90, 180, 270 degrees)
// without filling anything; else 0 with `rows` (height entries) and
// `steps` (x, y per column) filled.
int tavik_mirror_geometry(int width, int height, const tavik_mirror_parameters* block, tavik_mirror_row* rows,
                          double* steps, double aspect);
// The line as the CPU kernels use it: centre x, centre y, cos and sin of
// the angle. 0, or 1 for invalid arguments.
int tavik_mirror_line(int width, int height, const tavik_mirror_parameters* block, double aspect, double* line);

} // extern "C"
