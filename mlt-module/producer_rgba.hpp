// The two producers that bring the application's pictures into graphs:
// baked RGBA assets (tavik.rgba) and frames rendered on demand (tavik.frames).
#pragma once

#include <framework/mlt.h>

#include <cstdint>

extern "C" {

inline constexpr char TAVIK_RGBA_MAGIC[8] = {'T', 'A', 'V', 'K', 'R', 'G', 'B', 'A'};
inline constexpr char TAVIK_RGBA_SEQUENCE_MAGIC[8] = {'T', 'A', 'V', 'K', 'R', 'G', 'A', 'S'};

struct tavik_rgba_asset {
    uint8_t* pixels;
    uint32_t* index;      // null for a single picture
    size_t picture_bytes; // width * height * 4
    int32_t width;
    int32_t height;
    uint32_t frame_count;
    uint32_t picture_count;
};

// The record the application stores as `tavik.frame_source`.
using tavik_frame_source_callback = int32_t (*)(void* user_data, const char* resource, uint8_t* rgba,
                                                int32_t width, int32_t height, double seconds);
struct tavik_frame_source {
    tavik_frame_source_callback callback;
    void* user_data;
};

} // extern "C"

namespace tavik::module {

// Sets the properties every produced picture carries: sRGB, full range,
// progressive RGB of the given size and format.
void set_produced_picture_properties(mlt_frame frame, int format, int width, int height);

// The 8-bit picture as delivered: the same bytes for rgba, each value
// widened for rgba64. A pool buffer handed to the frame, or 1.
int deliver_picture(mlt_frame frame, const uint8_t* rgba, int width, int height, int format, uint8_t** image);

} // namespace tavik::module
