// Whether a frame's decoded picture can be a plan's source as it stands.
#include "gpu_plan.hpp"

#include <cstdio>
#include <cstring>

namespace {

mlt_producer cut_parent(mlt_frame frame) {
    mlt_producer original = mlt_frame_get_original_producer(frame);
    return original != nullptr ? mlt_producer_cut_parent(original) : nullptr;
}

bool is(const char* value, const char* expected) { return value != nullptr && std::strcmp(value, expected) == 0; }

} // namespace

extern "C" {

int tavik_native_yuv_source(mlt_frame frame) {
    if (frame == nullptr) {
        return 0;
    }
    mlt_producer parent = cut_parent(frame);
    if (parent == nullptr) {
        return 0;
    }
    mlt_properties pp = MLT_PRODUCER_PROPERTIES(parent);
    if (mlt_properties_get(pp, "video_index") == nullptr) {
        return 0;
    }
    const int index = mlt_properties_get_int(pp, "video_index");
    if (index < 0) {
        return 0;
    }
    char name[64];
    std::snprintf(name, sizeof name, "meta.media.%d.codec.pix_fmt", index);
    const char* pix_fmt = mlt_properties_get(pp, name);
    if (pix_fmt == nullptr) {
        return 0;
    }
    if (is(pix_fmt, "yuv420p")) {
        return 1;
    }
    if (is(pix_fmt, "yuvj422p") || is(pix_fmt, "yuv422p")) {
        const char* forced = mlt_properties_get(pp, "force_colorspace");
        if (forced != nullptr) {
            return (is(forced, "bt709") || is(forced, "709")) ? 2 : 0;
        }
        std::snprintf(name, sizeof name, "meta.media.%d.codec.colorspace", index);
        return mlt_properties_get_int(pp, name) == 709 ? 2 : 0;
    }
    return 0;
}

bool tavik_native_yuv_geometry(mlt_frame frame, int width, int height) {
    if (frame == nullptr || width < 1 || height < 1 || width % 2 != 0 || height % 2 != 0) {
        return false;
    }
    mlt_properties p = MLT_FRAME_PROPERTIES(frame);
    int progressive = 0;
    if (mlt_properties_get(p, "progressive") != nullptr) {
        progressive = mlt_properties_get_int(p, "progressive");
    } else if (mlt_producer parent = cut_parent(frame); parent != nullptr) {
        progressive = mlt_properties_get_int(MLT_PRODUCER_PROPERTIES(parent), "meta.media.progressive");
    }
    return width == mlt_properties_get_int(p, "meta.media.width") &&
           height == mlt_properties_get_int(p, "meta.media.height") && progressive != 0 &&
           mlt_properties_get_double(p, "aspect_ratio") == 1.0 && mlt_frame_get_alpha(frame) == nullptr;
}

} // extern "C"
