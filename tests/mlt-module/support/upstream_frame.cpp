#include "mlt-module/support/upstream_frame.hpp"

namespace tavik::module::test {
namespace {

int upstream_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                       int writable) {
    auto* upstream = static_cast<Upstream*>(mlt_frame_pop_service(frame));
    upstream->asked_format = *format;
    upstream->asked_writable = writable;
    if (upstream->error != 0) {
        return upstream->error;
    }
    *image = upstream->pixels.data();
    *format = static_cast<mlt_image_format>(upstream->format);
    *width = upstream->width;
    *height = upstream->height;
    return 0;
}

} // namespace

FilterRun run_filter_image(mlt_filter filter, Upstream& upstream, int format, int writable) {
    mlt_frame frame = mlt_frame_init(nullptr);
    mlt_frame_push_service(frame, &upstream);
    mlt_frame_push_get_image(frame, upstream_get_image);
    frame = mlt_filter_process(filter, frame);
    mlt_get_image get_image = mlt_frame_pop_get_image(frame);
    auto asked = static_cast<mlt_image_format>(format);
    int width = 0;
    int height = 0;
    uint8_t* pixels = nullptr;
    FilterRun run;
    run.status = get_image(frame, &pixels, &asked, &width, &height, writable);
    run.format = asked;
    run.full_range = mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "full_range") == 1;
    mlt_frame_close(frame);
    return run;
}

} // namespace tavik::module::test
