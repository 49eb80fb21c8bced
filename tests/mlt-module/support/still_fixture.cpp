#include "mlt-module/support/still_fixture.hpp"

namespace tavik::module::test {

RgbaImage StillFixture::source() const {
    mlt_producer producer = mlt_factory_producer(profile_, "avformat", source_.c_str());
    RgbaImage image = fetch_rgba(producer, 0);
    mlt_producer_close(producer);
    return image;
}

int StillFixture::status_of(const char* service, const PropertyList& properties) const {
    mlt_producer producer = mlt_factory_producer(profile_, "avformat", source_.c_str());
    mlt_filter filter = mlt_factory_filter(profile_, service, nullptr);
    if (producer == nullptr || filter == nullptr) {
        mlt_filter_close(filter);
        mlt_producer_close(producer);
        return -1;
    }
    for (const auto& [name, value] : properties) {
        mlt_properties_set(MLT_FILTER_PROPERTIES(filter), name.c_str(), value.c_str());
    }
    mlt_frame frame = nullptr;
    int status = -1;
    if (mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0) == 0 && frame != nullptr) {
        mlt_filter_process(filter, frame);
        mlt_get_image get_image = mlt_frame_pop_get_image(frame);
        mlt_image_format format = mlt_image_rgba;
        int width = 0;
        int height = 0;
        uint8_t* image = nullptr;
        status = get_image(frame, &image, &format, &width, &height, 0);
        mlt_frame_close(frame);
    }
    mlt_filter_close(filter);
    mlt_producer_close(producer);
    return status;
}

} // namespace tavik::module::test
