// The format rule of filters that follow the host's working space: in a
// gamma-encoded graph (`linear_working` 0) they always work in 8-bit rgba;
// in a linear graph the request picks the depth as for every filter. Their
// output is full-range RGB, which they mark on the frame.
#pragma once

#include <framework/mlt.h>

#include <cstdint>

namespace tavik::module {

int fetch_for_linear_working(mlt_filter filter, mlt_frame frame, uint8_t** image, mlt_image_format* format,
                             int* width, int* height);

void mark_full_range(mlt_frame frame);

} // namespace tavik::module
