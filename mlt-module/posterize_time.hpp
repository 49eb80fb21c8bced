// Posterize time: the position arithmetic of the stepped frame rate link.
#pragma once

#include <framework/mlt.h>

#include <cstdint>

extern "C" {

struct tavik_posterize_time_parameters {
    double frame_rate; // target rate, 1...240
    int32_t start;     // first frame of the window, from the in point
    int32_t duration;  // length of the window in frames
};

bool tavik_posterize_time_parameters_valid(const tavik_posterize_time_parameters* parameters, double source_rate);
// The source position whose picture shows at `position`.
mlt_position tavik_posterize_time_map_position(mlt_position position, mlt_position in,
                                               const tavik_posterize_time_parameters* parameters,
                                               double source_rate);

} // extern "C"
