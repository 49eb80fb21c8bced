// Adjustment layers: the changed picture mixed back over the picture below
// with an opacity, a blend mode and an optional mask coverage.
#pragma once

#include <framework/mlt.h>

#include <cstdint>

extern "C" {

struct tavik_adjustment_snapshot {
    uint16_t* pixels; // rgba64, owned
    int32_t width;
    int32_t height;
};

struct tavik_adjustment_blend {
    double opacity;
    int32_t blend_mode;
    tavik_adjustment_snapshot* snapshot;
    const uint16_t* backdrop;
    int32_t width;
    int32_t height;
    float* mask; // owned, width x height values
    mlt_filter filter;
    int32_t clip_position;
    uint16_t* owned_backdrop;
};

struct adjustment_mix_args {
    void* destination;
    const void* backdrop;
    uint64_t length; // bytes
    double opacity;
    int32_t blend_mode;
    const float* mask;
    uint64_t mask_count;
};

int tavik_adjustment_mix_rgba(const adjustment_mix_args* args);
int tavik_adjustment_mix_rgba64(const adjustment_mix_args* args);

} // extern "C"
