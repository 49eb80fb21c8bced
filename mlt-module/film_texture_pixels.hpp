// Film texture: monochrome grain that changes every frame, and a glow
// around the bright parts of the picture (a bright pass blurred at reduced
// size and screened back). Both work on packed 16-bit rgba64 rows.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_film_metal_parameters {
    int32_t mode; // 0 grain, 1 glow
    double amount;
    int32_t radius;   // glow only, pixels
    double threshold; // glow only, 0..1 of full scale
    int32_t frame;    // the grain seed
};

// Runs pass(job, first, n) over ranges covering 0..count-1 once.
using tavik_film_runner = void (*)(int count, void (*pass)(void* job, int first, int n), void* job);

int tavik_grain_rgba64_sliced(uint16_t* pixels, int width, int height, uint32_t seed, tavik_film_runner runner,
                              double amount);
int tavik_grain_rgba64(uint16_t* pixels, int width, int height, uint32_t seed, double amount);
int tavik_glow_rgba64_sliced(uint16_t* pixels, int width, int height, int radius, tavik_film_runner runner,
                             double amount, double threshold);
int tavik_glow_rgba64(uint16_t* pixels, int width, int height, int radius, double amount, double threshold);


} // extern "C"
