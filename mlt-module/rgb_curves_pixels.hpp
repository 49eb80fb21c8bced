// RGB curves: a master curve applied after one curve per channel, folded
// into one shared 65,536-entry 16-bit table that every depth reads.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {

// Samples at k / 255, k = 0..255.
struct tavik_rgb_curves {
    double master[256];
    double red[256];
    double green[256];
    double blue[256];
};

// Reference counted; entry v holds master(red(v)), master(green(v)),
// master(blue(v)) and v.
struct tavik_rgb_curves_table {
    std::atomic<int32_t> references;
    uint16_t entries[65536 * 4];
};

int tavik_rgb_curves_validate(const tavik_rgb_curves* curves);
int tavik_rgb_curves_is_identity(const tavik_rgb_curves* curves);
tavik_rgb_curves_table* tavik_rgb_curves_table_new(const tavik_rgb_curves* curves);
void tavik_rgb_curves_table_retain(tavik_rgb_curves_table* table);
void tavik_rgb_curves_table_release(tavik_rgb_curves_table* table);
const uint16_t* tavik_rgb_curves_table_rgba16(const tavik_rgb_curves_table* table);

// Strides are in bytes.
int tavik_rgb_curves_rgba64(uint16_t* pixels, int width, int height, int stride,
                            const tavik_rgb_curves_table* table);
int tavik_rgb_curves_rgba(uint8_t* pixels, int width, int height, int stride, const tavik_rgb_curves_table* table);

} // extern "C"
