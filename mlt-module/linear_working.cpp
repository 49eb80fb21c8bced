#include "linear_working.hpp"

#include "filter_frame.hpp"

namespace tavik::module {

int fetch_for_linear_working(mlt_filter filter, mlt_frame frame, uint8_t** image, mlt_image_format* format,
                             int* width, int* height) {
    if (mlt_properties_get_int(MLT_FILTER_PROPERTIES(filter), "linear_working") == 0) {
        *format = static_cast<mlt_image_format>(kFormatRgba);
    }
    return fetch_working_image(frame, image, format, width, height);
}

void mark_full_range(mlt_frame frame) { mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), "full_range", 1); }

} // namespace tavik::module
