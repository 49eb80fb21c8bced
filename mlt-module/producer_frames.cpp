// tavik.frames: each picture is asked of the application at play time
// through the frame source record it stores on the producer.
#include "pixel_formats.hpp"
#include "producer_rgba.hpp"
#include "service_inits.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int64_t kPixelLimit = 268435456; // 2^28

int producer_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto producer = static_cast<mlt_producer>(mlt_frame_pop_service(frame));
    mlt_properties p = MLT_PRODUCER_PROPERTIES(producer);
    auto* source = static_cast<tavik_frame_source*>(mlt_properties_get_data(p, "tavik.frame_source", nullptr));
    const char* resource = mlt_properties_get(p, "resource");
    if (source == nullptr || source->callback == nullptr || resource == nullptr) {
        return 1;
    }
    const int w = mlt_properties_get_int(p, "tavik.width");
    const int h = mlt_properties_get_int(p, "tavik.height");
    *width = w;
    *height = h;
    if (w < 1 || h < 1 || static_cast<int64_t>(w) * h >= kPixelLimit) {
        return 1;
    }
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    auto* rgba = static_cast<uint8_t*>(mlt_pool_alloc(static_cast<int>(bytes)));
    if (rgba == nullptr) {
        return 1;
    }
    const double fps = mlt_producer_get_fps(producer);
    const int position = mlt_frame_original_position(frame);
    const double seconds = (fps > 0.0 && std::isfinite(fps) && position >= 1) ? position / fps : 0.0;
    if (source->callback(source->user_data, resource, rgba, w, h, seconds) != 0) {
        mlt_pool_release(rgba);
        return 1;
    }
    const int delivered = tavik::module::mlt_working_format_for(static_cast<int>(*format));
    if (delivered == tavik::module::kFormatRgba) {
        if (mlt_frame_set_image(frame, rgba, static_cast<int>(bytes), mlt_pool_release) != 0) {
            mlt_pool_release(rgba);
            return 1;
        }
        tavik::module::set_produced_picture_properties(frame, delivered, w, h);
        *image = rgba;
    } else {
        const int status = tavik::module::deliver_picture(frame, rgba, w, h, delivered, image);
        mlt_pool_release(rgba);
        if (status != 0) {
            return 1;
        }
    }
    *format = static_cast<mlt_image_format>(delivered);
    return 0;
}

int producer_get_frame(mlt_producer producer, mlt_frame_ptr frame, int) {
    *frame = mlt_frame_init(MLT_PRODUCER_SERVICE(producer));
    if (*frame == nullptr) {
        return 1;
    }
    mlt_frame_set_position(*frame, mlt_producer_position(producer));
    mlt_properties p = MLT_PRODUCER_PROPERTIES(producer);
    tavik::module::set_produced_picture_properties(*frame, tavik::module::kFormatRgba,
                                                   mlt_properties_get_int(p, "tavik.width"),
                                                   mlt_properties_get_int(p, "tavik.height"));
    mlt_frame_push_service(*frame, producer);
    mlt_frame_push_get_image(*frame, producer_get_image);
    mlt_producer_prepare_next(producer);
    return 0;
}

void producer_close(mlt_producer producer) {
    producer->close = nullptr;
    mlt_producer_close(producer);
    std::free(producer);
}

} // namespace

extern "C" {

void* tavik_frames_init(mlt_profile profile, mlt_service_type, const char*, const void* argument) {
    const auto* resource = static_cast<const char*>(argument);
    if (resource == nullptr || resource[0] == '\0') {
        return nullptr;
    }
    auto* producer = static_cast<mlt_producer>(std::calloc(1, sizeof(mlt_producer_s)));
    if (producer == nullptr || mlt_producer_init(producer, nullptr) != 0) {
        std::free(producer);
        return nullptr;
    }
    producer->get_frame = producer_get_frame;
    producer->close = reinterpret_cast<mlt_destructor>(producer_close);
    mlt_properties p = MLT_PRODUCER_PROPERTIES(producer);
    mlt_properties_set(p, "resource", resource);
    mlt_properties_set_double(p, "aspect_ratio", profile != nullptr ? mlt_profile_sar(profile) : 1.0);
    mlt_properties_set_int(p, "length", 2147483647);
    mlt_properties_set_int(p, "out", 2147483646);
    return producer;
}

} // extern "C"
