// Find edges: a Sobel magnitude turned into a white-on-dark edge picture and
// blended with the original, written into a separate destination.
#pragma once

#include <cstdint>

extern "C" {

int tavik_find_edges_rgba_rows(const uint8_t* source, int source_stride, uint8_t* destination,
                               int destination_stride, int width, int height, int first_row, int row_count,
                               double blend);
int tavik_find_edges_rgba64_rows(const uint16_t* source, int source_stride, uint16_t* destination,
                                 int destination_stride, int width, int height, int first_row, int row_count,
                                 double blend);
int tavik_find_edges_rgba(const uint8_t* source, int source_stride, uint8_t* destination, int destination_stride,
                          int width, int height, double blend);
int tavik_find_edges_rgba64(const uint16_t* source, int source_stride, uint16_t* destination,
                            int destination_stride, int width, int height, double blend);

} // extern "C"
