#include "producer_rgba.hpp"

#include "pixel_formats.hpp"
#include "service_inits.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr uint64_t kPixelLimit = 268435456; // 2^28

uint32_t read_le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void close_asset(void* data) {
    auto* asset = static_cast<tavik_rgba_asset*>(data);
    if (asset != nullptr) {
        std::free(asset->pixels);
        std::free(asset->index);
        std::free(asset);
    }
}

// Reads and checks the whole file; null on any fault. The header's counts
// must account for the file's size exactly before anything is allocated
// from them, so a damaged header cannot ask for a huge buffer.
tavik_rgba_asset* load_asset(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return nullptr;
    }
    tavik_rgba_asset* asset = nullptr;
    auto fail = [&]() -> tavik_rgba_asset* {
        close_asset(asset);
        std::fclose(file);
        return nullptr;
    };
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail();
    }
    unsigned char header[24];
    if (std::fread(header, 1, 16, file) != 16) {
        return fail();
    }
    const bool sequence = std::memcmp(header, TAVIK_RGBA_SEQUENCE_MAGIC, 8) == 0;
    if (!sequence && std::memcmp(header, TAVIK_RGBA_MAGIC, 8) != 0) {
        return fail();
    }
    if (sequence && std::fread(header + 16, 1, 8, file) != 8) {
        return fail();
    }
    const auto width = static_cast<int32_t>(read_le32(header + 8));
    const auto height = static_cast<int32_t>(read_le32(header + 12));
    if (width < 1 || height < 1 || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >= kPixelLimit) {
        return fail();
    }
    const uint32_t frames = sequence ? read_le32(header + 16) : 1;
    const uint32_t pictures = sequence ? read_le32(header + 20) : 1;
    if (frames == 0 || pictures < 1 || pictures > frames) {
        return fail();
    }
    const uint64_t picture_bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    const uint64_t header_bytes = sequence ? 24 + 4 * static_cast<uint64_t>(frames) : 16;
    const uint64_t expected = header_bytes + static_cast<uint64_t>(pictures) * picture_bytes;
    if (expected != static_cast<uint64_t>(info.st_size) || expected > SIZE_MAX) {
        return fail();
    }
    asset = static_cast<tavik_rgba_asset*>(std::calloc(1, sizeof(tavik_rgba_asset)));
    if (asset == nullptr) {
        return fail();
    }
    asset->width = width;
    asset->height = height;
    asset->frame_count = frames;
    asset->picture_count = pictures;
    asset->picture_bytes = static_cast<size_t>(picture_bytes);
    if (sequence) {
        asset->index = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * frames));
        if (asset->index == nullptr) {
            return fail();
        }
        for (uint32_t i = 0; i < frames; ++i) {
            unsigned char entry[4];
            if (std::fread(entry, 1, 4, file) != 4) {
                return fail();
            }
            asset->index[i] = read_le32(entry);
            if (asset->index[i] >= pictures) {
                return fail();
            }
        }
    }
    const size_t pixel_bytes = static_cast<size_t>(pictures) * asset->picture_bytes;
    asset->pixels = static_cast<uint8_t*>(std::malloc(pixel_bytes));
    if (asset->pixels == nullptr || std::fread(asset->pixels, 1, pixel_bytes, file) != pixel_bytes) {
        return fail();
    }
    unsigned char extra = 0;
    if (std::fread(&extra, 1, 1, file) != 0 || !std::feof(file)) {
        return fail();
    }
    std::fclose(file);
    return asset;
}

int producer_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto producer = static_cast<mlt_producer>(mlt_frame_pop_service(frame));
    auto* asset = static_cast<tavik_rgba_asset*>(
        mlt_properties_get_data(MLT_PRODUCER_PROPERTIES(producer), "tavik.asset", nullptr));
    if (asset == nullptr) {
        return 1;
    }
    *width = asset->width;
    *height = asset->height;
    const int delivered = tavik::module::mlt_working_format_for(static_cast<int>(*format));
    const int position = mlt_frame_original_position(frame);
    uint32_t frame_index = 0;
    if (position >= 1) {
        frame_index = std::min(static_cast<uint32_t>(position), asset->frame_count - 1);
    }
    const uint32_t picture = asset->index != nullptr ? asset->index[frame_index] : 0;
    const uint8_t* source = asset->pixels + static_cast<size_t>(picture) * asset->picture_bytes;
    if (tavik::module::deliver_picture(frame, source, asset->width, asset->height, delivered, image) != 0) {
        return 1;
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
    auto* asset = static_cast<tavik_rgba_asset*>(
        mlt_properties_get_data(MLT_PRODUCER_PROPERTIES(producer), "tavik.asset", nullptr));
    tavik::module::set_produced_picture_properties(*frame, tavik::module::kFormatRgba,
                                                   asset != nullptr ? asset->width : 0,
                                                   asset != nullptr ? asset->height : 0);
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

namespace tavik::module {

void set_produced_picture_properties(mlt_frame frame, int format, int width, int height) {
    mlt_properties p = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(p, "format", format);
    mlt_properties_set_int(p, "meta.media.width", width);
    mlt_properties_set_int(p, "meta.media.height", height);
    mlt_properties_set_int(p, "progressive", 1);
    mlt_properties_set_int(p, "full_range", 1);
    mlt_properties_set_int(p, "colorspace", 0);
    mlt_properties_set_int(p, "color_trc", 13);
    mlt_properties_set_int(p, "color_primaries", 1);
}

int deliver_picture(mlt_frame frame, const uint8_t* rgba, int width, int height, int format, uint8_t** image) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const bool deep = format == kFormatRgba64;
    const size_t bytes = pixels * (deep ? 8 : 4);
    auto* buffer = static_cast<uint8_t*>(mlt_pool_alloc(static_cast<int>(bytes)));
    if (buffer == nullptr) {
        return 1;
    }
    if (deep) {
        auto* out = reinterpret_cast<uint16_t*>(buffer);
        for (size_t i = 0; i < pixels * 4; ++i) {
            out[i] = widen8(rgba[i]);
        }
    } else {
        std::memcpy(buffer, rgba, bytes);
    }
    if (mlt_frame_set_image(frame, buffer, static_cast<int>(bytes), mlt_pool_release) != 0) {
        mlt_pool_release(buffer);
        return 1;
    }
    set_produced_picture_properties(frame, format, width, height);
    *image = buffer;
    return 0;
}

} // namespace tavik::module

extern "C" {

void* tavik_rgba_init(mlt_profile profile, mlt_service_type, const char*, const void* argument) {
    const auto* path = static_cast<const char*>(argument);
    if (path == nullptr || path[0] == '\0') {
        return nullptr;
    }
    tavik_rgba_asset* asset = load_asset(path);
    if (asset == nullptr) {
        return nullptr;
    }
    auto* producer = static_cast<mlt_producer>(std::calloc(1, sizeof(mlt_producer_s)));
    if (producer == nullptr || mlt_producer_init(producer, nullptr) != 0) {
        std::free(producer);
        close_asset(asset);
        return nullptr;
    }
    producer->get_frame = producer_get_frame;
    producer->close = reinterpret_cast<mlt_destructor>(producer_close);
    mlt_properties p = MLT_PRODUCER_PROPERTIES(producer);
    mlt_properties_set_data(p, "tavik.asset", asset, 0, close_asset, nullptr);
    mlt_properties_set(p, "resource", path);
    mlt_properties_set_double(p, "aspect_ratio", profile != nullptr ? mlt_profile_sar(profile) : 1.0);
    mlt_properties_set_int(p, "length", 2147483647);
    mlt_properties_set_int(p, "out", 2147483646);
    return producer;
}

} // extern "C"
