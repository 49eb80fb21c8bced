#include "mlt-module/support/filtered_frame.hpp"

#include <cstdio>
#include <cstring>

namespace tavik::module::test {

FilteredFrame::FilteredFrame(mlt_producer producer, int position, mlt_image_format format) {
    mlt_producer_seek(producer, position);
    if (mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame_, 0) != 0 || frame_ == nullptr) {
        frame_ = nullptr;
        return;
    }
    int width = 0;
    int height = 0;
    uint8_t* pixels = nullptr;
    // The top filter's own get-image, called as MLT would: MLT's frame hides
    // a failure behind its fall-back picture.
    mlt_get_image get_image = mlt_frame_pop_get_image(frame_);
    if (get_image == nullptr) {
        return;
    }
    status_ = get_image(frame_, &pixels, &format, &width, &height, 0);
    if (status_ == 0 && pixels != nullptr && format == mlt_image_rgba) {
        image_.width = width;
        image_.height = height;
        image_.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    }
}

FilteredFrame::~FilteredFrame() {
    if (frame_ != nullptr) {
        mlt_frame_close(frame_);
    }
}

int FilteredFrame::property(const char* name) const {
    return frame_ == nullptr ? -1 : mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame_), name);
}

RgbaImage ffmpeg_rgba(const std::string& path, const std::string& filter_chain) {
    RgbaImage image;
    const auto size = run_command("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of "
                                  "csv=p=0:s=x '" + path + "'");
    if (size.status != 0 || std::sscanf(size.output.c_str(), "%dx%d", &image.width, &image.height) != 2) {
        return {};
    }
    const auto result = run_command("ffmpeg -nostdin -loglevel error -i '" + path + "' -vf '" + filter_chain +
                                    ",format=rgba' -frames:v 1 -f rawvideo -pix_fmt rgba -");
    if (result.status != 0 || result.output.size() != static_cast<size_t>(image.width) * image.height * 4) {
        return {};
    }
    image.pixels.assign(result.output.begin(), result.output.end());
    return image;
}

} // namespace tavik::module::test
