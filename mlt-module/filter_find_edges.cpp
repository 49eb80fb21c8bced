// tavik.find_edges: the Sobel edge picture as an MLT filter and a plan
// operation. The edges are read from the image below, so they are written
// into a new image that replaces it.
#include "filter_skeleton.hpp"
#include "find_edges_pixels.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstring>
#include <vector>

namespace {

using namespace tavik::module;

double blend_for_frame(mlt_filter filter, mlt_frame frame) {
    const int position = mlt_filter_get_position(filter, frame);
    const int length = mlt_filter_get_length2(filter, frame);
    return mlt_properties_anim_get_double(MLT_FILTER_PROPERTIES(filter), "blend", position, length);
}

bool blend_valid(double blend) { return blend >= 0.0 && blend <= 1.0; }

struct EdgesJob {
    const uint8_t* source;
    uint8_t* destination;
    bool wide;
    int width;
    int height;
    double blend;
};

int edges_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const EdgesJob*>(cookie);
    if (job->wide) {
        return tavik_find_edges_rgba64_rows(reinterpret_cast<const uint16_t*>(job->source), job->width * 8,
                                            reinterpret_cast<uint16_t*>(job->destination), job->width * 8,
                                            job->width, job->height, first, count, job->blend);
    }
    return tavik_find_edges_rgba_rows(job->source, job->width * 4, job->destination, job->width * 4, job->width,
                                      job->height, first, count, job->blend);
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const double blend = blend_for_frame(filter, frame);
    if (!blend_valid(blend)) {
        return 1;
    }
    if (blend == 1.0) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const bool wide = *format == static_cast<mlt_image_format>(kFormatRgba64);
    const int64_t width_limit = wide ? (int64_t{1} << 28) - 1 : (int64_t{1} << 29) - 1;
    const int64_t size = static_cast<int64_t>(*width) * (wide ? 8 : 4) * *height;
    if (*width > width_limit || size > 0x7fffffff) {
        return 1;
    }
    auto* destination = static_cast<uint8_t*>(mlt_pool_alloc(static_cast<int>(size)));
    if (destination == nullptr) {
        return 1;
    }
    EdgesJob job{*image, destination, wide, *width, *height, blend};
    if (run_row_slices_erased(*height, edges_rows, &job) != 0 ||
        mlt_frame_set_image(frame, destination, static_cast<int>(size), mlt_pool_release) != 0) {
        mlt_pool_release(destination);
        return 1;
    }
    *image = destination;
    return 0;
}

int find_edges_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const double blend = blend_for_frame(filter, frame);
    op->kind = kGpuOpKindFindEdges;
    store_block(op, blend);
    if (blend != 1.0) {
        *active = 1;
    }
    return blend_valid(blend) ? 0 : 1;
}

int find_edges_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const double blend = block_at<double>(op);
    if (width < 1 || height < 1) {
        return 1;
    }
    std::vector<uint16_t> copy;
    try {
        copy.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return tavik_find_edges_rgba64(copy.data(), width * 8, pixels, width * 8, width, height, blend);
}

constexpr const char* kServiceNames[] = {"tavik.find_edges", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_find_edges = {
    kServiceNames,
    kGpuOpKindFindEdges,
    filter_get_image,
    find_edges_operation,
    find_edges_apply_cpu,
    nullptr,
};

void* tavik_find_edges_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>({
        double_default("blend", 0.0),
    });
}

} // extern "C"
