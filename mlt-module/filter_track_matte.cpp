// tavik.track_matte: the alpha or luma of the producer the graph hands in
// (normally another track) as this picture's matte, as an MLT filter and a
// plan operation.
#include "filter_skeleton.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"
#include "track_matte_pixels.hpp"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace {

using namespace tavik::module;

struct MatteHolder {
    tavik_track_matte_image image{};
    mlt_filter filter = nullptr;
    int position = 0;
    mlt_frame matte_frame = nullptr;
    // MLT 7.12 delivers no rgba64, so the plan's 16-bit matte is widened here.
    std::vector<uint16_t> widened;
};

// The operation carries a pointer to the holder; GPU encoders read it as the
// matte image it starts with.
static_assert(std::is_standard_layout_v<MatteHolder> && offsetof(MatteHolder, image) == 0);

void release_holder(void* data) {
    auto* holder = static_cast<MatteHolder*>(data);
    mlt_frame_close(holder->matte_frame);
    delete holder;
}

tavik_track_matte_parameters read_block(mlt_filter filter) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    return {static_cast<uint32_t>(mlt_properties_get_int(properties, "mode")),
            static_cast<uint32_t>(mlt_properties_get_int(properties, "reverse"))};
}

bool matte_position(mlt_filter filter, mlt_frame frame, int* position) {
    const int64_t own = mlt_filter_get_position(filter, frame);
    const int64_t offset = mlt_properties_get_position(MLT_FILTER_PROPERTIES(filter), "timeline_offset");
    if (own < 0 || offset < 0 || own + offset > INT_MAX) {
        return false;
    }
    *position = static_cast<int>(own + offset);
    return true;
}

struct FetchedMatte {
    mlt_frame frame = nullptr;
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
};

// The matte picture at `position` in `format`, or an empty matte: a missing
// producer or any failure to deliver counts as a matte of 0 everywhere.
FetchedMatte fetch_matte(mlt_filter filter, int position, mlt_image_format format, int width, int height) {
    FetchedMatte matte;
    auto producer = static_cast<mlt_producer>(
        mlt_properties_get_data(MLT_FILTER_PROPERTIES(filter), "tavik.matte_producer", nullptr));
    if (producer == nullptr) {
        return matte;
    }
    mlt_image_format delivered = format;
    int w = width;
    int h = height;
    uint8_t* pixels = nullptr;
    int status = 1;
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    if (mlt_producer_seek(producer, position) == 0 &&
        mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &matte.frame, 0) == 0 && matte.frame != nullptr) {
        status = mlt_frame_get_image(matte.frame, &pixels, &delivered, &w, &h, 0);
    }
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    if (status != 0 || pixels == nullptr || delivered != format || w <= 0 || h <= 0) {
        mlt_frame_close(matte.frame);
        return {};
    }
    matte.pixels = pixels;
    matte.width = w;
    matte.height = h;
    return matte;
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_track_matte_parameters block = read_block(filter);
    if (tavik_track_matte_validate(&block) != 0) {
        return 1;
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    int position = 0;
    if (!matte_position(filter, frame, &position)) {
        return 1;
    }
    const FetchedMatte matte = fetch_matte(filter, position, *format, *width, *height);
    const bool deep = *format == static_cast<mlt_image_format>(kFormatRgba64);
    const int limit = deep ? kMaxWidthRgba64 : kMaxWidthRgba;
    int status = 1;
    if (*width <= limit && matte.width <= limit) {
        const int bytes = deep ? 8 : 4;
        auto render = [&](int first, int count) {
            const uint64_t rows = track_matte_rows(first, count);
            if (deep) {
                return tavik_track_matte_rgba64_rows(reinterpret_cast<uint16_t*>(*image), *width, *height,
                                                     *width * bytes, reinterpret_cast<const uint16_t*>(matte.pixels),
                                                     matte.width, matte.height, matte.width * bytes, rows, &block);
            }
            return tavik_track_matte_rgba8_rows(*image, *width, *height, *width * bytes, matte.pixels, matte.width,
                                                matte.height, matte.width * bytes, rows, &block);
        };
        status = run_row_slices(*height, render) == 0 ? 0 : 1;
    }
    mlt_frame_close(matte.frame);
    return status;
}

constexpr size_t kHolderOffset = 8; // after the two 32-bit block fields

MatteHolder* holder_of(const tavik_gpu_op* op) {
    MatteHolder* holder = nullptr;
    std::memcpy(&holder, op->parameters + kHolderOffset, sizeof holder);
    return holder;
}

int track_matte_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_track_matte_parameters block = read_block(filter);
    op->kind = kGpuOpKindTrackMatte;
    int position = 0;
    if (tavik_track_matte_validate(&block) != 0 || !matte_position(filter, frame, &position)) {
        return 1;
    }
    auto* holder = new (std::nothrow) MatteHolder;
    if (holder == nullptr) {
        return 1;
    }
    holder->filter = filter;
    holder->position = position;
    char key[64];
    std::snprintf(key, sizeof key, "_tavik.track_matte.%p", static_cast<void*>(filter));
    mlt_properties_set_data(MLT_FRAME_PROPERTIES(frame), key, holder, 0, release_holder, nullptr);
    store_block(op, block);
    std::memcpy(op->parameters + kHolderOffset, &holder, sizeof holder);
    *active = 1;
    return 0;
}

void track_matte_mark_output(mlt_frame, const tavik_gpu_op* op, int width, int height) {
    MatteHolder* holder = holder_of(op);
    if (holder == nullptr || holder->matte_frame != nullptr) {
        return;
    }
    const auto format = static_cast<mlt_image_format>(mlt_working_format_for(kFormatRgba64));
    const FetchedMatte matte = fetch_matte(holder->filter, holder->position, format, width, height);
    if (matte.frame == nullptr || matte.width > kMaxWidthRgba64) {
        mlt_frame_close(matte.frame);
        return;
    }
    holder->matte_frame = matte.frame;
    const size_t values = static_cast<size_t>(matte.width) * static_cast<size_t>(matte.height) * 4;
    if (format == static_cast<mlt_image_format>(kFormatRgba64)) {
        holder->image.pixels = reinterpret_cast<const uint16_t*>(matte.pixels);
    } else {
        holder->widened.resize(values);
        for (size_t i = 0; i < values; ++i) {
            holder->widened[i] = widen8(matte.pixels[i]);
        }
        holder->image.pixels = holder->widened.data();
    }
    holder->image.width = matte.width;
    holder->image.height = matte.height;
}

int track_matte_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const tavik_track_matte_parameters block = block_at<tavik_track_matte_parameters>(op);
    const MatteHolder* holder = holder_of(op);
    if (holder == nullptr || width > kMaxWidthRgba64) {
        return 1;
    }
    const tavik_track_matte_image& matte = holder->image;
    return tavik_track_matte_rgba64_rows(pixels, width, height, width * 8, matte.pixels, matte.width, matte.height,
                                         matte.width * 8, track_matte_rows(0, height), &block);
}

constexpr const char* kServiceNames[] = {"tavik.track_matte", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_track_matte = {
    kServiceNames,
    kGpuOpKindTrackMatte,
    filter_get_image,
    track_matte_operation,
    track_matte_apply_cpu,
    track_matte_mark_output,
};

void* tavik_track_matte_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = new_video_filter<filter_get_image>({
        int_default("mode", 0),
        int_default("reverse", 0),
    });
    if (filter == nullptr) {
        return nullptr;
    }
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_position(properties, "timeline_offset", 0);
    return filter;
}

} // extern "C"
