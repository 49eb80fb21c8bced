// Wave: every column shifted vertically by a sine of its position, rendered
// from the source into a separate destination.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_wave_parameters {
    double amplitude; // pixels, 0...200
    double frequency; // sine periods across the width, 0.1...50
};

struct tavik_wave_context;

int tavik_wave_validate(const tavik_wave_parameters* parameters);
// Per column: the whole-row offset and the 16-bit fraction towards the next row.
int tavik_wave_columns(const tavik_wave_parameters* parameters, int width, int32_t* offsets, uint16_t* fractions);
tavik_wave_context* tavik_wave_context_new(const void* source, int width, int height, int stride, int is_16bit,
                                           const tavik_wave_parameters* parameters);
void tavik_wave_context_free(tavik_wave_context* context);
uint64_t tavik_wave_context_retained_bytes(const tavik_wave_context* context);
int tavik_wave_process_rows(const tavik_wave_context* context, void* destination, int destination_stride,
                            int first_row, int row_count);
int tavik_wave_rgba(const uint8_t* source, int width, int height, int source_stride, uint8_t* destination,
                    int destination_stride, const tavik_wave_parameters* parameters);
int tavik_wave_rgba64(const uint16_t* source, int width, int height, int source_stride, uint16_t* destination,
                      int destination_stride, const tavik_wave_parameters* parameters);

} // extern "C"
