// Lighting effects: colours multiplied by an ambient term plus a spot, omni
// or uniform light.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_lighting_effects_parameters {
    int32_t light_type; // 0 spot, 1 omni, 2 uniform
    double center_x;
    double center_y;
    double intensity; // percent
    uint8_t light_r, light_g, light_b;
    double angle;    // degrees, the spot's long axis
    double distance; // radius as a fraction of min(aspect x width, height)
    uint8_t ambient_r, ambient_g, ambient_b;
    double ambient_level; // percent
    double sample_aspect;
};

struct tavik_lighting_effects_context;

int tavik_lighting_effects_validate(const tavik_lighting_effects_parameters* parameters);
int tavik_lighting_effects_is_identity(const tavik_lighting_effects_parameters* parameters);
tavik_lighting_effects_context* tavik_lighting_effects_context_new(int width, int height, int is_16bit,
                                                                   const tavik_lighting_effects_parameters* parameters);
void tavik_lighting_effects_context_free(tavik_lighting_effects_context* context);
uint64_t tavik_lighting_effects_context_retained_bytes(const tavik_lighting_effects_context* context);
// What a GPU kernel needs of a context: its geometry in double and the six
// integer gains.
struct tavik_lighting_effects_values {
    int32_t light_type;
    double sample_aspect, cx, cy, cos_angle, sin_angle, radius;
    uint64_t ambient[3];
    uint64_t light[3];
};
int tavik_lighting_effects_context_values(const tavik_lighting_effects_context* context,
                                          tavik_lighting_effects_values* values);
// Source and destination may be the same buffer; strides are in bytes.
int tavik_lighting_effects_process_rows(const tavik_lighting_effects_context* context, const void* source,
                                        int source_stride, void* destination, int destination_stride, int first_row,
                                        int row_count);
int tavik_lighting_effects_rgba(const uint8_t* source, int width, int height, int source_stride,
                                uint8_t* destination, int destination_stride,
                                const tavik_lighting_effects_parameters* parameters);
int tavik_lighting_effects_rgba64(const uint16_t* source, int width, int height, int source_stride,
                                  uint16_t* destination, int destination_stride,
                                  const tavik_lighting_effects_parameters* parameters);

} // extern "C"
