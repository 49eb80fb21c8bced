#pragma once
// The check an MLT benchmark makes before it times anything: both sides give
// an rgba picture of the asked size, and the two pictures agree. A side that
// failed, answered in another format or left its input untouched must not be
// timed as the work.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <framework/mlt.h>

namespace tavik::bench {

struct RgbaFrame {
    int error = -1;
    mlt_image_format format = mlt_image_none;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// One frame of `producer` at `position`, asked as rgba at width x height.
inline RgbaFrame pull_rgba(mlt_producer producer, int position, int width, int height) {
    RgbaFrame got;
    mlt_producer_seek(producer, position);
    mlt_frame frame = nullptr;
    if (mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0) != 0 || frame == nullptr) {
        return got;
    }
    got.format = mlt_image_rgba;
    got.width = width;
    got.height = height;
    uint8_t* image = nullptr;
    got.error = mlt_frame_get_image(frame, &image, &got.format, &got.width, &got.height, 0);
    if (got.error == 0 && image != nullptr && got.format == mlt_image_rgba && got.width > 0 && got.height > 0) {
        got.pixels.assign(image, image + static_cast<size_t>(got.width) * got.height * 4);
    }
    mlt_frame_close(frame);
    return got;
}

// PSNR over the colour channels of two rgba pictures of one size; infinity
// when they are identical.
inline double psnr_rgb(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i % 4 == 3) {
            continue;
        }
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
        ++n;
    }
    return sum == 0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

// Empty when `measured` and `reference` are both good rgba pictures of
// width x height within `min_psnr` dB of each other and `measured` is not
// `untouched` (the input the work must change; empty to skip that check);
// otherwise what is wrong.
inline std::string compare_rgba(const RgbaFrame& measured, const RgbaFrame& reference, int width, int height,
                                double min_psnr, const std::vector<uint8_t>& untouched = {}) {
    for (const RgbaFrame* side : {&measured, &reference}) {
        const char* name = side == &measured ? "measured" : "reference";
        if (side->error != 0 || side->pixels.empty()) {
            return std::string(name) + " side failed or gave no rgba picture";
        }
        if (side->width != width || side->height != height) {
            return std::string(name) + " side gave another size";
        }
    }
    const double psnr = psnr_rgb(measured.pixels, reference.pixels);
    if (psnr < min_psnr) {
        return "pictures differ: PSNR " + std::to_string(psnr) + " dB";
    }
    if (!untouched.empty() && psnr_rgb(measured.pixels, untouched) > min_psnr) {
        return "measured side left its input unchanged";
    }
    return {};
}

} // namespace tavik::bench
