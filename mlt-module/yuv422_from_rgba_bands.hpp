// A frame's own image converter run on bands of rows at once.
#pragma once

#include <framework/mlt.h>

// Whether converting the frame's `from` picture to `to` goes band by band:
// rgba to packed 4:2:2, whose rows convert each on its own (no vertical
// filtering), on a picture tall enough to share out.
bool tavik_yuv422_from_rgba_in_bands_applies(mlt_frame frame, mlt_image_format from, mlt_image_format to, int width,
                                     int height);

// Converts the frame's picture (*image, *format, width x height) to `to` by
// the frame's own converter, one band of rows per job across MLT's slice
// pool, and leaves the frame as converting it whole leaves it: the picture,
// the alpha mask the converter takes out of rgba, and the properties it sets.
// 0 when done (*image and *format are the new picture's); nonzero when a
// band failed, and then the frame is untouched.
int tavik_yuv422_from_rgba_in_bands(mlt_frame frame, uint8_t** image, mlt_image_format* format, mlt_image_format to,
                           int width, int height);
