// A composited picture leaves the compositor as rgba, and a consumer at the
// end of the graph asks for packed 4:2:2: MLT converts it in the frame's
// converter (libswscale), one frame on one thread, about 8 ms a 1080p frame
// on the render thread that feeds the encoder. Rows of rgba convert to
// packed 4:2:2 each on their own (only the chroma is subsampled, along the
// row), so the same converter run on bands of rows gives the same bytes;
// band starts fall on multiples of 16 rows, so any row-periodic dither
// lines up too.
#include "yuv422_from_rgba_bands.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kBandAlignment = 16;
constexpr int kMinBandRows = 64;

struct Band {
    mlt_frame frame;
    uint8_t* input;
    int first_row;
    int rows;
    int error;
};

struct Bands {
    mlt_frame whole;
    mlt_image_format from;
    mlt_image_format to;
    int width;
    std::vector<Band> bands;
    uint8_t* output;
    int output_row_bytes;
    uint8_t* alpha;
};

// The band as a frame of its own: the whole frame's properties (the
// converter reads its size and colour from them, and the profile through
// its producer) at the band's height.
mlt_frame band_frame(mlt_frame whole, int width, int rows) {
    mlt_frame frame = mlt_frame_init(nullptr);
    if (frame == nullptr) {
        return nullptr;
    }
    mlt_properties from = MLT_FRAME_PROPERTIES(whole);
    mlt_properties to = MLT_FRAME_PROPERTIES(frame);
    const int count = mlt_properties_count(from);
    for (int i = 0; i < count; ++i) {
        const char* name = mlt_properties_get_name(from, i);
        const char* value = mlt_properties_get_value(from, i);
        if (name != nullptr && value != nullptr) {
            mlt_properties_set(to, name, value);
        }
    }
    mlt_properties_set_data(to, "_producer", mlt_properties_get_data(from, "_producer", nullptr), 0, nullptr, nullptr);
    mlt_properties_set_int(to, "width", width);
    mlt_properties_set_int(to, "height", rows);
    frame->convert_image = whole->convert_image;
    return frame;
}

int convert_band(int, int index, int jobs, void* data) {
    auto* all = static_cast<Bands*>(data);
    for (auto b = static_cast<size_t>(index); b < all->bands.size(); b += static_cast<size_t>(jobs)) {
        Band& band = all->bands[b];
        uint8_t* picture = band.input;
        mlt_image_format format = all->from;
        band.error = band.frame->convert_image(band.frame, &picture, &format, all->to);
        if (band.error != 0 || format != all->to || picture == nullptr) {
            band.error = band.error != 0 ? band.error : 1;
            continue;
        }
        const size_t row_bytes = static_cast<size_t>(all->output_row_bytes);
        std::memcpy(all->output + static_cast<size_t>(band.first_row) * row_bytes, picture,
                    row_bytes * static_cast<size_t>(band.rows));
        const uint8_t* alpha = mlt_frame_get_alpha(band.frame);
        if (all->alpha != nullptr && alpha != nullptr) {
            std::memcpy(all->alpha + static_cast<size_t>(band.first_row) * static_cast<size_t>(all->width), alpha,
                        static_cast<size_t>(all->width) * static_cast<size_t>(band.rows));
        }
    }
    return 0;
}

// What the converter set on a band beyond its picture: set on the frame.
void take_properties(mlt_frame band, mlt_frame whole) {
    mlt_properties from = MLT_FRAME_PROPERTIES(band);
    mlt_properties to = MLT_FRAME_PROPERTIES(whole);
    const int count = mlt_properties_count(from);
    for (int i = 0; i < count; ++i) {
        const char* name = mlt_properties_get_name(from, i);
        const char* value = mlt_properties_get_value(from, i);
        if (name == nullptr || value == nullptr || std::strcmp(name, "width") == 0 || std::strcmp(name, "height") == 0) {
            continue;
        }
        const char* had = mlt_properties_get(to, name);
        if (had == nullptr || std::strcmp(had, value) != 0) {
            mlt_properties_set(to, name, value);
        }
    }
}

void close_bands(Bands& all) {
    for (Band& band : all.bands) {
        mlt_frame_close(band.frame);
    }
}

} // namespace

bool tavik_yuv422_from_rgba_in_bands_applies(mlt_frame frame, mlt_image_format from, mlt_image_format to, int width,
                                     int height) {
    return frame != nullptr && frame->convert_image != nullptr && from == mlt_image_rgba && to == mlt_image_yuv422 &&
           width >= 2 && width % 2 == 0 && width <= 0x3fffffff / 4 && height >= 2 * kMinBandRows &&
           height <= 0x7fffffff / (width * 4);
}

int tavik_yuv422_from_rgba_in_bands(mlt_frame frame, uint8_t** image, mlt_image_format* format, mlt_image_format to,
                           int width, int height) {
    if (image == nullptr || *image == nullptr || format == nullptr ||
        !tavik_yuv422_from_rgba_in_bands_applies(frame, *format, to, width, height)) {
        return 1;
    }
    const int slices = std::max(1, mlt_slices_count_normal());
    const int most = height / kMinBandRows;
    const int count = std::min(slices, most);
    int rows = (height + count - 1) / count;
    rows = (rows + kBandAlignment - 1) / kBandAlignment * kBandAlignment;

    Bands all{frame, *format, to, width, {}, nullptr, width * 2, nullptr};
    for (int first = 0; first < height; first += rows) {
        const int band_rows = std::min(rows, height - first);
        mlt_frame band = band_frame(frame, width, band_rows);
        if (band == nullptr) {
            close_bands(all);
            return 1;
        }
        all.bands.push_back({band, *image + static_cast<size_t>(first) * static_cast<size_t>(width) * 4, first,
                             band_rows, 0});
    }
    const int size = mlt_image_format_size(to, width, height, nullptr);
    all.output = static_cast<uint8_t*>(mlt_pool_alloc(size));
    all.alpha = static_cast<uint8_t*>(mlt_pool_alloc(width * height));
    if (all.output == nullptr || all.alpha == nullptr) {
        mlt_pool_release(all.output);
        mlt_pool_release(all.alpha);
        close_bands(all);
        return 1;
    }
    mlt_slices_run_normal(static_cast<int>(std::min<size_t>(all.bands.size(), static_cast<size_t>(slices))),
                          convert_band, &all);

    // Every band or none: a failed band leaves the frame to the whole
    // conversion. The alpha mask is the frame's only when every band's
    // converter took one out.
    bool alpha = true;
    for (const Band& band : all.bands) {
        if (band.error != 0) {
            mlt_pool_release(all.output);
            mlt_pool_release(all.alpha);
            close_bands(all);
            return 1;
        }
        alpha = alpha && mlt_frame_get_alpha(band.frame) != nullptr;
    }
    take_properties(all.bands.front().frame, frame);
    mlt_frame_set_image(frame, all.output, size, mlt_pool_release);
    if (alpha) {
        mlt_frame_set_alpha(frame, all.alpha, width * height, mlt_pool_release);
    } else {
        mlt_pool_release(all.alpha);
    }
    close_bands(all);
    *image = all.output;
    *format = to;
    return 0;
}
