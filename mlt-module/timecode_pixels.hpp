// Timecode: a SMPTE timecode, frame count or feet+frames counter burnt into
// the picture as white 5 x 7 glyphs in a darkened box.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_timecode_parameters {
    int32_t format;   // 0 timecode, 1 frame count, 2 feet+frames (16), 3 feet+frames (40)
    int32_t position; // 0..8 placement
    int32_t fps_num;
    int32_t fps_den;
    int64_t frame;
};

// The layout of the box and text, with seven glyph rows per character.
struct tavik_timecode_box {
    int32_t scale;
    int32_t box_x, box_y, box_width, box_height;
    int32_t text_x, text_y;
    int32_t length;
    uint8_t rows[224];
};

int tavik_timecode_validate(const tavik_timecode_parameters* parameters);
// `text` holds at least 32 bytes.
int tavik_timecode_format_text(char* text, const tavik_timecode_parameters* parameters);
int tavik_timecode_box_for(int width, int height, const tavik_timecode_parameters* parameters,
                           tavik_timecode_box* box);
// Draw the part of the box within rows first..first + count - 1; strides in
// bytes.
int tavik_timecode_rgba_rows(uint8_t* pixels, int width, int height, int stride, int first_row, int row_count,
                             const tavik_timecode_parameters* parameters);
int tavik_timecode_rgba64_rows(uint16_t* pixels, int width, int height, int stride, int first_row, int row_count,
                               const tavik_timecode_parameters* parameters);
int tavik_timecode_rgba(uint8_t* pixels, int width, int height, int stride,
                        const tavik_timecode_parameters* parameters);
int tavik_timecode_rgba64(uint16_t* pixels, int width, int height, int stride,
                          const tavik_timecode_parameters* parameters);

} // extern "C"
