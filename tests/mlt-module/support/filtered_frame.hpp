// One frame of a producer with a filter attached, kept open so a test can
// read both the picture and the properties the filter marked on the frame.
#pragma once

#include "mlt-module/support/mlt_env.hpp"

#include <framework/mlt.h>

#include <string>

namespace tavik::module::test {

class FilteredFrame {
public:
    // Fetches frame `position` of `producer` as `format` (rgba unless told)
    // through the get-image of the filter attached last.
    FilteredFrame(mlt_producer producer, int position, mlt_image_format format = mlt_image_rgba);
    ~FilteredFrame();
    FilteredFrame(const FilteredFrame&) = delete;
    FilteredFrame& operator=(const FilteredFrame&) = delete;

    int status() const { return status_; }
    const RgbaImage& image() const { return image_; }
    int property(const char* name) const;

private:
    mlt_frame frame_ = nullptr;
    int status_ = -1;
    RgbaImage image_;
};

// The rgba picture ffmpeg makes of `path` through `filter_chain`.
RgbaImage ffmpeg_rgba(const std::string& path, const std::string& filter_chain);

} // namespace tavik::module::test
