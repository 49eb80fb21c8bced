// Channel mixer: red replaced by a weighted sum of red, green and blue.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_channel_mixer_parameters {
    double red_red;
    double red_green;
    double red_blue;
};

int tavik_channel_mixer_validate(const tavik_channel_mixer_parameters* parameters);
int tavik_channel_mixer_is_identity(const tavik_channel_mixer_parameters* parameters);
// Strides are in bytes.
int tavik_channel_mixer_rgba(uint8_t* pixels, int width, int height, int stride,
                             const tavik_channel_mixer_parameters* parameters);
int tavik_channel_mixer_rgba64(uint16_t* pixels, int width, int height, int stride,
                               const tavik_channel_mixer_parameters* parameters);

} // extern "C"
