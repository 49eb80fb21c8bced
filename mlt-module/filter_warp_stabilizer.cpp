// tavik.warp_stabilizer: renders a clip stabilised by a finished analysis.
// The host attaches the correction table; every frame looks up its
// correction and warps through the corner pin (projective) or the mesh warp.
#include "corner_pin_pixels.hpp"
#include "filter_skeleton.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"
#include "warp_stabilizer.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace tavik::module;

constexpr const char* kTableProperty = "tavik.warp.table";
constexpr const char* kErrorProperty = "tavik.warp.error";

struct tavik_warp_correction {
    int32_t kind;
    tavik_corner_pin_parameters block;
    double grid[warp::kMaxGridPoints * 2];
    int32_t cols;
    int32_t rows;
    int32_t identity;
};

static_assert(sizeof(tavik_warp_stabilizer_op) <= sizeof(tavik_gpu_op::parameters));

int fail(mlt_frame frame, const char* code) {
    mlt_properties_set(MLT_FRAME_PROPERTIES(frame), kErrorProperty, code);
    return 1;
}

// The unit-square corners through the correction homography.
bool corners_from_homography(const double* h, tavik_corner_pin_parameters& block) {
    constexpr double kCorners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    double* out = &block.upper_left_x;
    for (int i = 0; i < 4; ++i) {
        const double u = kCorners[i][0];
        const double v = kCorners[i][1];
        const double w = h[6] * u + h[7] * v + h[8];
        if (!std::isfinite(w) || std::fabs(w) < 1e-9) {
            return false;
        }
        const double x = (h[0] * u + h[1] * v + h[2]) / w;
        const double y = (h[3] * u + h[4] * v + h[5]) / w;
        if (!std::isfinite(x) || !std::isfinite(y)) {
            return false;
        }
        out[i * 2] = x;
        out[i * 2 + 1] = y;
    }
    return true;
}

int correction_for_frame(mlt_filter filter, mlt_frame frame, tavik_warp_correction* correction) {
    int size = 0;
    const auto* table =
        static_cast<const uint8_t*>(mlt_properties_get_data(MLT_FILTER_PROPERTIES(filter), kTableProperty, &size));
    if (table == nullptr || size <= 0) {
        return fail(frame, "missing_table");
    }
    const int64_t position = mlt_filter_get_position(filter, frame);
    const uint64_t length = static_cast<uint64_t>(size);
    correction->kind = tavik_warp_table_get_kind(table, length);
    if (correction->kind == 1) {
        tavik_warp_projective_correction record{};
        const int found = tavik_warp_table_lookup(table, length, position, &record);
        if (found != 0) {
            return fail(frame, found == 2 ? "position_out_of_range" : "malformed_table");
        }
        if (!corners_from_homography(record.h, correction->block)) {
            return fail(frame, "invalid_geometry");
        }
        correction->identity = tavik_corner_pin_is_identity(&correction->block);
        return 0;
    }
    if (correction->kind == 2) {
        double scale = 1.0;
        const int found = tavik_warp_mesh_table_lookup(table, length, position, correction->grid,
                                                       warp::kMaxGridPoints, &correction->cols,
                                                       &correction->rows, &scale);
        if (found != 0) {
            return fail(frame, found == 2 ? "position_out_of_range" : "malformed_table");
        }
        correction->identity = tavik_warp_mesh_pixels_is_identity(correction->grid, correction->cols, correction->rows);
        return 0;
    }
    return fail(frame, "malformed_table");
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    auto correction = std::make_unique<tavik_warp_correction>();
    if (correction_for_frame(filter, frame, correction.get()) != 0) {
        return 1;
    }
    if (correction->identity != 0) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int wanted = mlt_working_format_for(static_cast<int>(*format));
    *format = static_cast<mlt_image_format>(wanted);
    const int fetched = mlt_frame_get_image(frame, image, format, width, height, 1);
    if (fetched != 0 || *image == nullptr || static_cast<int>(*format) != wanted || *width <= 0 || *height <= 0) {
        // MLT paints its fall-back picture at the size left here.
        *width = 0;
        *height = 0;
        return fail(frame, "source_image");
    }
    if (*width > max_width_for(wanted)) {
        *width = 0;
        *height = 0;
        return fail(frame, "source_dimensions");
    }
    const int is_16bit = wanted == kFormatRgba64 ? 1 : 0;
    const int stride = *width * (is_16bit != 0 ? 8 : 4);
    uint8_t* pixels = *image;
    int status = 0;
    if (correction->kind == 1) {
        tavik_corner_pin_context* context =
            tavik_corner_pin_context_new_extended(pixels, *width, *height, stride, is_16bit, &correction->block);
        if (context == nullptr) {
            return fail(frame, "render_context");
        }
        auto render = [&](int first, int count) {
            return tavik_corner_pin_process_rows(context, pixels, stride, first, count);
        };
        status = run_row_slices(*height, render);
        tavik_corner_pin_context_free(context);
    } else {
        tavik_warp_mesh_pixel_context* context = tavik_warp_mesh_pixel_context_new(
            pixels, *width, *height, stride, is_16bit, correction->grid, correction->cols, correction->rows);
        if (context == nullptr) {
            return fail(frame, "render_context");
        }
        auto render = [&](int first, int count) {
            return tavik_warp_mesh_pixels_process_rows(context, pixels, stride, first, count);
        };
        status = run_row_slices(*height, render);
        tavik_warp_mesh_pixel_context_free(context);
    }
    return status != 0 ? fail(frame, "render_rows") : 0;
}

int warp_stabilizer_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    auto* correction = static_cast<tavik_warp_correction*>(std::calloc(1, sizeof(tavik_warp_correction)));
    if (correction == nullptr) {
        return 1;
    }
    char key[64];
    std::snprintf(key, sizeof key, "_tavik.warp.correction.%p", static_cast<void*>(filter));
    if (mlt_properties_set_data(MLT_FRAME_PROPERTIES(frame), key, correction, 0, std::free, nullptr) != 0) {
        std::free(correction);
        return 1;
    }
    if (correction_for_frame(filter, frame, correction) != 0) {
        return 1;
    }
    tavik_warp_stabilizer_op parameters{correction->kind == 2 ? 1 : 0, correction->block, correction->grid, correction->cols,
                      correction->rows};
    op->kind = kGpuOpKindWarpStabilizer;
    store_block(op, parameters);
    if (correction->identity == 0) {
        *active = 1;
    }
    return 0;
}

int warp_stabilizer_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const auto parameters = block_at<tavik_warp_stabilizer_op>(op);
    if (parameters.mode == 1) {
        return tavik_warp_mesh_pixels_rgba64(pixels, width, height, width * 8, parameters.grid, parameters.cols,
                                             parameters.rows);
    }
    tavik_corner_pin_context* context =
        tavik_corner_pin_context_new_extended(pixels, width, height, width * 8, 1, &parameters.block);
    if (context == nullptr) {
        return 1;
    }
    const int status = tavik_corner_pin_process_rows(context, pixels, width * 8, 0, height);
    tavik_corner_pin_context_free(context);
    return status;
}

constexpr const char* kServiceNames[] = {"tavik.warp_stabilizer", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_warp_stabilizer = {
    kServiceNames,
    kGpuOpKindWarpStabilizer,
    filter_get_image,
    warp_stabilizer_operation,
    warp_stabilizer_apply_cpu,
    nullptr,
};

void* tavik_warp_stabilizer_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>();
}

} // extern "C"
